#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "report/report.h"
#include "snmp/ber.h"

namespace upsprobe {

namespace {

// Keeps the read-out's lines, and passes each on to a live view.
class RecordingView final : public ProbeView {
 public:
  // `timeLine`, when not empty, stands for the time line that the cycle
  // writes first, for a reading whose lines are made after its queries.
  RecordingView(std::string host, ProbeView* live, std::string timeLine = {})
      : host_(std::move(host)), live_(live), timeLine_(std::move(timeLine)) {}
  std::string HostText() override { return host_; }
  void ClearLines() override {
    lines.clear();
    if (live_ != nullptr) live_->ClearLines();
  }
  void AppendLine(const std::string& line) override {
    const std::string& shown = lines.empty() && !timeLine_.empty() ? timeLine_ : line;
    lines.push_back(shown);
    if (live_ != nullptr) live_->AppendLine(shown);
  }
  void SetScreenCursor(ScreenCursor cursor) override {
    if (live_ != nullptr) live_->SetScreenCursor(cursor);
  }

  std::vector<std::string> lines;

 private:
  std::string host_;
  ProbeView* live_;
  std::string timeLine_;
};

// Keeps each query's result in the reading's row for its OID.
QueryResult Record(HostReading& reading, const tSNMPRec& request, QueryResult result) {
  if (const ReadingRow* row = FindReading(request.OID)) {
    auto& slot = reading.rows[static_cast<std::size_t>(row->id)];
    slot.asked = true;
    slot.result = result;
  }
  return result;
}

}  // namespace

bool HostReading::answered() const {
  return std::any_of(rows.begin(), rows.end(),
                     [](const Row& row) { return row.asked && row.result.ok(); });
}

std::optional<std::int64_t> HostReading::number(ReadingId id) const {
  const Row& r = row(id);
  if (!r.asked || !r.result.ok()) return std::nullopt;
  switch (r.result.type) {
    case ber::tag::kInteger:
    case ber::tag::kCounter32:
    case ber::tag::kGauge32:
    case ber::tag::kTimeTicks:
      return ParseInteger(r.result.value);
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::size_t pos = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++pos;
  if (pos == text.size() || text.size() - pos > 18) return std::nullopt;
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
    value = value * 10 + (text[pos] - '0');
  }
  return negative ? -value : value;
}

HostReading ReadHost(const std::string& host, const DetailedQuery& query, ProbeView* live) {
  HostReading reading;
  reading.host = host;
  reading.time = std::chrono::system_clock::now();
  const auto start = std::chrono::steady_clock::now();
  RecordingView view(host, live);
  const SNMPQuery recordingQuery = [&](const tSNMPRec& request) {
    return Record(reading, request, query(request)).value;
  };
  reading.complete = RunProbeCycle(view, recordingQuery);
  reading.lines = std::move(view.lines);
  reading.duration = std::chrono::steady_clock::now() - start;
  return reading;
}

std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts, unsigned parallel,
                                   const DetailedQuery& query) {
  std::vector<HostReading> readings(hosts.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < hosts.size(); i = next++) {
      readings[i] = ReadHost(hosts[i], query);
    }
  };
  const std::size_t workers = std::min<std::size_t>(std::max(parallel, 1u), hosts.size());
  if (workers <= 1) {
    work();
    return readings;
  }
  {
    std::vector<std::jthread> threads;
    try {
      for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those that started share the hosts,
      // and this thread takes its part too.
      work();
    }
  }  // every thread has finished here
  return readings;
}

HostReading ReadingOf(const std::string& host, const HostAnswers& answers, ProbeView* live) {
  HostReading reading;
  reading.host = host;
  reading.time = answers.started;
  reading.duration = answers.duration;
  RecordingView view(host, live, TimeLine(std::chrono::system_clock::to_time_t(answers.started)));
  const SNMPQuery answered = [&](const tSNMPRec& request) {
    const ReadingRow* row = FindReading(request.OID);
    const auto index = row != nullptr ? static_cast<std::size_t>(row->id) : answers.results.size();
    QueryResult result;
    if (index < answers.results.size()) {
      result = answers.results[index];
    } else {
      result.error = QueryError::kTimeout;  // never asked
    }
    return Record(reading, request, std::move(result)).value;
  };
  reading.complete = RunProbeCycle(view, answered);
  reading.lines = std::move(view.lines);
  return reading;
}

namespace {

// Each host's nine objects, in row order.
std::vector<HostAnswers> QueryReadings(const std::vector<std::string>& hosts,
                                       const EngineOptions& options, const HostLookup& lookup,
                                       const HostSecurities& securities) {
  std::vector<std::string> oids;
  for (const ReadingRow& row : kReadings) oids.emplace_back(row.oid);
  std::vector<HostQuery> queries;
  queries.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    queries.push_back(
        {hosts[i], kCommunity, oids, i < securities.size() ? securities[i] : nullptr});
  }
  return QueryHosts(queries, options, lookup);
}

}  // namespace

HostReading ReadHost(const std::string& host, const EngineOptions& options, ProbeView* live,
                     std::shared_ptr<const SnmpSecurity> security) {
  return ReadingOf(host, QueryReadings({host}, options, LookUpHosts, {std::move(security)}).front(),
                   live);
}

std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts,
                                   const EngineOptions& options, const HostLookup& lookup,
                                   const HostSecurities& securities) {
  const std::vector<HostAnswers> answers = QueryReadings(hosts, options, lookup, securities);
  std::vector<HostReading> readings;
  readings.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i)
    readings.push_back(ReadingOf(hosts[i], answers[i]));
  return readings;
}

}  // namespace upsprobe
