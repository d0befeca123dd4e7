/*
 * Builds the window's query from the user's configuration. ConfiguredQuery returns a closure that
 * owns one ReadingValues: the request for the reading's first object makes one engine call for
 * every object of the reading, the answers are stored by host and OID, and the reading's later
 * requests take them one at a time. WindowQuery finds and loads the file, turns it into
 * Securities, wipes the loaded copy, and falls back to GetSNMPValue when there is no file or it
 * cannot be used.
 */
#include "window_query.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/core_dumps.h"
#include "engine/engine.h"
#include "support/shown_text.h"

namespace upsprobe {

namespace {

// The values of the reading in progress, by OID, each given out once.
class ReadingValues {
 public:
  // The value of `oid` read with the rest of the reading, if there is one.
  std::optional<std::string> Take(const std::string& host, const std::string& oid) {
    const std::lock_guard lock(mutex_);
    // Another host's request finds nothing stored, so the caller reads afresh.
    if (host != host_) return std::nullopt;
    const auto found = values_.find(oid);
    if (found == values_.end()) return std::nullopt;
    // The value is moved out and erased, so asking for the same OID twice in one reading queries
    // the agent again.
    std::string value = std::move(found->second);
    values_.erase(found);
    return value;
  }

  void Keep(const std::string& host, std::map<std::string, std::string> values) {
    const std::lock_guard lock(mutex_);
    // The whole map is replaced, so values an earlier reading never handed out are dropped.
    host_ = host;
    values_ = std::move(values);
  }

 private:
  std::mutex mutex_;
  std::string host_;
  std::map<std::string, std::string> values_;
};

}  // namespace

ValueQuery ConfiguredQuery(std::shared_ptr<const Securities> securities, ValueQuery plain,
                           std::uint16_t port, std::chrono::milliseconds timeout) {
  auto reading = std::make_shared<ReadingValues>();
  return [securities = std::move(securities), plain = std::move(plain), port, timeout,
          reading = std::move(reading)](const tSNMPRec& request) -> std::string {
    const auto security = securities->For(request.Host, "", port, port);
    if (!security) return {};  // named in the file, but its keys cannot be made
    // A null security means no credentials for this host, and the plain query is used unchanged.
    if (*security.value == nullptr) return plain(request);
    const bool starts = request.OID == kReadings.front().oid;
    // The first object always reads anew, so a new cycle never gets values left over from the
    // previous one.
    if (!starts) {
      if (auto value = reading->Take(request.Host, request.OID)) return std::move(*value);
    }
    // A new reading: every object of it, else this one object alone.
    std::vector<std::string> oids;
    // Any object of the reading whose stored value is missing reads the whole reading again, not
    // just itself.
    if (FindReading(request.OID) != nullptr) {
      for (const ReadingRow& row : kReadings) oids.emplace_back(row.oid);
    } else {
      oids.push_back(request.OID);
    }
    EngineOptions options;
    options.port = port;
    options.timeout = timeout;
    const auto answers =
        QueryHosts({{request.Host, request.Community, oids, *security.value}}, options);
    std::map<std::string, std::string> values;
    if (!answers.empty()) {
      // Results pair with OIDs by position; when fewer come back, the missing OIDs get no entry
      // and their requests later start a new reading.
      for (std::size_t i = 0; i < oids.size() && i < answers.front().results.size(); ++i) {
        values[oids[i]] = answers.front().results[i].value;
      }
    }
    const auto asked = values.find(request.OID);
    // The value asked for is returned, not stored, so the map keeps only the values still to be
    // handed out.
    std::string value = asked != values.end() ? std::move(asked->second) : std::string();
    if (asked != values.end()) values.erase(asked);
    reading->Keep(request.Host, std::move(values));
    return value;
  };
}

ValueQuery WindowQuery() {
  const auto path = FindConfigPath("");
  if (!path) {
    std::fprintf(stderr, "upsprobe: %s\n", ShownText(path.error).c_str());
    return GetSNMPValue;
  }
  // An empty path means there is no configuration file, which is not an error and is not reported.
  if (path.value->empty()) return GetSNMPValue;
  ForbidCoreDumps();  // before the file's secrets are in memory
  auto config = LoadConfig(*path.value);
  if (!config) {
    std::fprintf(stderr, "upsprobe: %s\n", ShownText(config.error).c_str());
    return GetSNMPValue;
  }
  auto securities = std::make_shared<const Securities>(*config.value);
  config.value->Wipe();
  return ConfiguredQuery(std::move(securities));
}

}  // namespace upsprobe
