#include <algorithm>

#include "base/decimal.h"
#include "readout/readout.h"
#include "snmp/ber.h"

namespace upsprobe {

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
      return ParseDecimal<std::int64_t>(r.result.value);
    default:
      return std::nullopt;
  }
}

HostReading ReadingOf(const std::string& host, const HostAnswers& answers) {
  HostReading reading;
  reading.host = host;
  reading.time = answers.started;
  reading.duration = answers.duration;
  std::vector<std::string> values;
  // The window stops at the first object it cannot ask; the engine asks
  // them all, so every row of the nine is asked here, and the state's when
  // there are answers for them.
  for (std::size_t i = 0; i < kObjects.size(); ++i) {
    auto& row = reading.rows[i];
    if (i >= kReadings.size() && i >= answers.results.size()) break;
    row.asked = true;
    row.result = i < answers.results.size() ? answers.results[i] : Failed(QueryError::kNotRead);
    if (i < kReadings.size()) values.push_back(row.result.value);
  }
  reading.lines = ReadoutLines(std::chrono::system_clock::to_time_t(answers.started), values);
  reading.complete = reading.lines.size() == kReadings.size() + 1;
  return reading;
}

std::vector<std::string> ObjectOids() {
  std::vector<std::string> oids;
  for (const ReadingRow& row : kObjects) oids.emplace_back(row.oid);
  return oids;
}

std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts,
                                   const EngineOptions& options, const HostLookup& lookup,
                                   const HostSecurities& securities) {
  const std::vector<std::string> oids = ObjectOids();
  std::vector<HostQuery> queries;
  queries.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    queries.push_back(
        {hosts[i], kCommunity, oids, i < securities.size() ? securities[i] : nullptr});
  }
  const std::vector<HostAnswers> answers = QueryHosts(queries, options, lookup);
  std::vector<HostReading> readings;
  readings.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    readings.push_back(ReadingOf(hosts[i], answers[i]));
  }
  return readings;
}

}  // namespace upsprobe
