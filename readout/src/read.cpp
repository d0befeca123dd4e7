#include <algorithm>

#include "base/decimal.h"
#include "readout/readout.h"
#include "snmp/ber.h"

namespace upsprobe {

namespace {

// A sample before it is asked: what an OID of a round is.
Sample Planned(std::optional<ReadingId> quantity, std::string_view object, std::string oid,
               unsigned line, std::int64_t multiplier, std::int64_t divisor) {
  Sample sample;
  sample.quantity = quantity;
  sample.object = object;
  sample.oid = std::move(oid);
  sample.line = line;
  sample.multiplier = multiplier;
  sample.divisor = divisor;
  return sample;
}

constexpr std::string_view kSysObjectIdName = "sysObjectID";

// APC's objects in row order, then sysObjectID when the MIB is to be found.
std::vector<Sample> ApcRound(bool withSysObjectId) {
  std::vector<Sample> round;
  for (const ReadingRow& row : kObjects) {
    round.push_back(Planned(row.id, row.name, row.oid, 0, 1, row.divisor));
  }
  if (withSysObjectId) round.push_back(Planned({}, kSysObjectIdName, kSysObjectId, 0, 1, 1));
  return round;
}

// The UPS-MIB's objects, a column's for each line it may have, after
// sysName when the round is the first.
std::vector<Sample> UpsMibRound(bool withSysName) {
  std::vector<Sample> round;
  if (withSysName) {
    const ReadingRow& name = Reading(ReadingId::SysName);
    round.push_back(Planned(name.id, name.name, name.oid, 0, 1, 1));
  }
  for (const UpsMibRow& row : kUpsMibObjects) {
    if (row.table == LineTable::kNone) {
      round.push_back(Planned(row.quantity, row.name, row.oid, 0, row.multiplier, row.divisor));
      continue;
    }
    for (unsigned line = 1; line <= kMostLines; ++line) {
      round.push_back(Planned(row.quantity, row.name,
                              std::string(row.oid) + "." + std::to_string(line), line,
                              row.multiplier, row.divisor));
    }
  }
  return round;
}

std::vector<std::string> OidsOf(const std::vector<Sample>& round) {
  std::vector<std::string> oids;
  oids.reserve(round.size());
  for (const Sample& sample : round) oids.push_back(sample.oid);
  return oids;
}

// The samples of `round` with their results, as many as there are.
std::vector<Sample> Answered(std::vector<Sample> round, const std::vector<QueryResult>& results,
                             std::size_t from) {
  for (std::size_t i = 0; i < round.size(); ++i) {
    if (from + i >= results.size()) {
      round.resize(i);
      break;
    }
    round[i].asked = true;
    round[i].result = results[from + i];
  }
  return round;
}

// Whether the first round of a reading that was to find its MIB found an
// APC card: its sysObjectID is under APC's enterprise, or it answered one
// of APC's objects (an agent that serves them under a sysObjectID of its
// own, such as Net-SNMP's).
bool FoundApc(const std::vector<QueryResult>& first) {
  const std::size_t apcObjects = kObjects.size();
  if (first.size() <= apcObjects) return false;
  const QueryResult& sysObjectId = first[apcObjects];
  if (sysObjectId.ok() && sysObjectId.type == ber::tag::kObjectIdentifier) {
    if (sysObjectId.value == kApcEnterprise || IsBelow(sysObjectId.value, kApcEnterprise)) {
      return true;
    }
  }
  // sysName (the first) is every agent's.
  return std::any_of(first.begin() + 1, first.begin() + static_cast<std::ptrdiff_t>(apcObjects),
                     [](const QueryResult& result) { return result.ok(); });
}

bool AnyAnswered(const std::vector<QueryResult>& results) {
  return std::any_of(results.begin(), results.end(),
                     [](const QueryResult& result) { return result.ok(); });
}

// The lines a table has: as many as the UPS says (at most kMostLines);
// when it says none, or fewer than one, the first and each other whose
// voltage is a number above 0 (some single-phase cards answer zeros or
// NULL for lines 2 and 3).
unsigned LinesOf(const std::vector<Sample>& samples, UpsMibId count, UpsMibId voltage) {
  for (const Sample& sample : samples) {
    if (sample.object == UpsMibObject(count).name && sample.result.ok() &&
        SentANumber(sample.result)) {
      // A count below one is no count: the lines answered say instead.
      const auto lines = ParseDecimal<std::int64_t>(sample.result.value);
      if (lines && *lines >= 1)
        return static_cast<unsigned>(std::min<std::int64_t>(*lines, kMostLines));
    }
  }
  unsigned lines = 1;
  for (const Sample& sample : samples) {
    if (sample.object != UpsMibObject(voltage).name || sample.line <= 1) continue;
    const Measured measured = Measure(sample);
    if (measured.amount && measured.amount->units > 0) lines = std::max(lines, sample.line);
  }
  return lines;
}

// The samples without the lines the UPS lacks.
std::vector<Sample> WithoutAbsentLines(std::vector<Sample> samples) {
  const unsigned input = LinesOf(samples, UpsMibId::InputNumLines, UpsMibId::InputVoltage);
  const unsigned output = LinesOf(samples, UpsMibId::OutputNumLines, UpsMibId::OutputVoltage);
  std::erase_if(samples, [&](const Sample& sample) {
    if (sample.line == 0) return false;
    const bool isInput =
        std::any_of(kUpsMibObjects.begin(), kUpsMibObjects.end(), [&](const UpsMibRow& row) {
          return row.table == LineTable::kInput && sample.object == row.name;
        });
    return sample.line > (isInput ? input : output);
  });
  return samples;
}

// A quantity's value as the read-out shows it: each line's, split by "/".
std::string ReadoutValue(const HostReading& reading, ReadingId id) {
  std::string text;
  bool any = false;
  for (const Sample* sample : reading.all(id)) {
    const auto amount = Measure(*sample).amount;
    if (any) text += "/";
    any = true;
    if (amount) text += ReadoutText(id, *amount);
  }
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '/'; }) ? "" : text;
}

// The values of the window's nine, as its read-out takes them: APC's as
// the UPS sent them, the UPS-MIB's in the read-out's units, the run time
// in TimeTicks.
std::vector<std::string> ReadoutValues(const HostReading& reading) {
  std::vector<std::string> values;
  for (const ReadingRow& row : kReadings) {
    const Sample& sample = reading.row(row.id);
    if (reading.mib != Mib::kUpsMib || row.id == ReadingId::SysName) {
      values.push_back(sample.asked ? sample.result.value : std::string());
      continue;
    }
    if (row.id == ReadingId::RunTimeRemaining) {
      const auto amount = Measure(sample).amount;
      values.push_back(amount ? std::to_string(amount->units * 100 / amount->divisor) : "");
      continue;
    }
    values.push_back(ReadoutValue(reading, row.id));
  }
  return values;
}

}  // namespace

const Sample& HostReading::row(ReadingId id) const {
  static const Sample kNotAsked;
  for (const Sample& sample : samples) {
    if (sample.quantity == id) return sample;
  }
  return kNotAsked;
}

std::vector<const Sample*> HostReading::all(ReadingId id) const {
  std::vector<const Sample*> found;
  for (const Sample& sample : samples) {
    if (sample.quantity == id) found.push_back(&sample);
  }
  return found;
}

const Sample* HostReading::object(UpsMibId id) const {
  for (const Sample& sample : samples) {
    if (sample.object == UpsMibObject(id).name) return &sample;
  }
  return nullptr;
}

bool HostReading::answered() const {
  return std::any_of(samples.begin(), samples.end(),
                     [](const Sample& sample) { return sample.asked && sample.result.ok(); });
}

std::optional<std::int64_t> HostReading::number(ReadingId id) const {
  const Sample& sample = row(id);
  if (!sample.asked || !sample.result.ok() || !SentANumber(sample.result)) return std::nullopt;
  return ParseDecimal<std::int64_t>(sample.result.value);
}

std::optional<std::string> HostReading::manufacturer() const {
  if (mib == Mib::kApc) return kApcManufacturer;
  const Sample* sample = object(UpsMibId::Manufacturer);
  if (sample == nullptr || !sample->result.ok() || sample->result.value.empty())
    return std::nullopt;
  return sample->result.value;
}

std::optional<std::string> HostReading::model() const {
  const Sample& sample = row(ReadingId::Model);
  if (!sample.asked || !sample.result.ok() || sample.result.value.empty()) return std::nullopt;
  return sample.result.value;
}

std::vector<std::string> FirstRoundOids(Mib mib) {
  return OidsOf(mib == Mib::kUpsMib ? UpsMibRound(true) : ApcRound(mib == Mib::kAuto));
}

std::vector<std::string> NextRoundOids(Mib mib, const std::vector<QueryResult>& first) {
  if (mib != Mib::kAuto || !AnyAnswered(first) || FoundApc(first)) return {};
  return OidsOf(UpsMibRound(false));
}

HostReading ReadingOf(const std::string& host, Mib mib, const HostAnswers& answers) {
  HostReading reading;
  reading.host = host;
  reading.time = answers.started;
  reading.duration = answers.duration;
  const std::vector<QueryResult>& results = answers.results;
  if (mib == Mib::kUpsMib) {
    reading.mib = Mib::kUpsMib;
    reading.samples = WithoutAbsentLines(Answered(UpsMibRound(true), results, 0));
  } else {
    std::vector<Sample> first = Answered(ApcRound(mib == Mib::kAuto), results, 0);
    const std::size_t firstSize = ApcRound(mib == Mib::kAuto).size();
    if (mib == Mib::kApc) {
      reading.mib = Mib::kApc;
    } else if (results.size() > firstSize) {
      reading.mib = Mib::kUpsMib;
    } else if (FoundApc(results)) {
      reading.mib = Mib::kApc;
    }
    if (reading.mib == Mib::kUpsMib) {
      // Of the first round, what every agent has: its name and kind.
      std::erase_if(first, [](const Sample& sample) {
        return sample.quantity != ReadingId::SysName && sample.object != kSysObjectIdName;
      });
      std::vector<Sample> second = Answered(UpsMibRound(false), results, firstSize);
      first.insert(first.end(), std::make_move_iterator(second.begin()),
                   std::make_move_iterator(second.end()));
      first = WithoutAbsentLines(std::move(first));
    }
    reading.samples = std::move(first);
  }
  // The window's nine are always there to show, asked or not.
  for (const ReadingRow& row : kReadings) {
    if (reading.row(row.id).asked) continue;
    Sample missing = Planned(row.id, row.name, row.oid, 0, 1, row.divisor);
    missing.asked = true;
    missing.result = Failed(QueryError::kNotRead);
    reading.samples.push_back(std::move(missing));
  }
  reading.lines =
      ReadoutLines(std::chrono::system_clock::to_time_t(answers.started), ReadoutValues(reading));
  reading.complete = reading.lines.size() == kReadings.size() + 1;
  return reading;
}

std::optional<std::string> SysObjectIdOf(const HostReading& reading) {
  for (const Sample& sample : reading.samples) {
    if (sample.object == kSysObjectIdName && sample.result.ok()) return sample.result.value;
  }
  return std::nullopt;
}

std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts,
                                   const EngineOptions& options, const HostLookup& lookup,
                                   const HostSecurities& securities, const HostMibs& mibs) {
  std::vector<HostQuery> queries;
  queries.reserve(hosts.size());
  const auto mibOf = [&](std::size_t i) { return i < mibs.size() ? mibs[i] : Mib::kAuto; };
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const Mib mib = mibOf(i);
    HostQuery query{hosts[i], kCommunity, FirstRoundOids(mib),
                    i < securities.size() ? securities[i] : nullptr};
    query.next = [mib](const std::vector<QueryResult>& first) { return NextRoundOids(mib, first); };
    queries.push_back(std::move(query));
  }
  const std::vector<HostAnswers> answers = QueryHosts(queries, options, lookup);
  std::vector<HostReading> readings;
  readings.reserve(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    readings.push_back(ReadingOf(hosts[i], mibOf(i), answers[i]));
  }
  return readings;
}

}  // namespace upsprobe
