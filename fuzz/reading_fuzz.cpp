// Whatever a UPS answers to each object of both rounds, as a reading and
// in every output: no crash, no hang, no sanitizer report. Each answer is
// one octet of kind (an error, or a value's BER type), one of length, and
// that many octets of value text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readout/readout.h"
#include "snmp/ber.h"

namespace {

constexpr std::uint8_t kTypes[] = {
    upsprobe::ber::tag::kInteger,   upsprobe::ber::tag::kOctetString,
    upsprobe::ber::tag::kNull,      upsprobe::ber::tag::kObjectIdentifier,
    upsprobe::ber::tag::kCounter32, upsprobe::ber::tag::kGauge32,
    upsprobe::ber::tag::kTimeTicks, upsprobe::ber::tag::kCounter64,
};

std::vector<upsprobe::QueryResult> Answers(const std::uint8_t*& data, std::size_t& size,
                                           std::size_t count) {
  std::vector<upsprobe::QueryResult> results;
  for (std::size_t i = 0; i < count; ++i) {
    upsprobe::QueryResult result;
    if (size < 2) {
      result.error = upsprobe::QueryError::kTimeout;
      results.push_back(result);
      continue;
    }
    const std::uint8_t kind = data[0];
    const std::size_t length = std::min<std::size_t>(data[1], size - 2);
    if (kind >= sizeof kTypes) {
      result.error = static_cast<upsprobe::QueryError>(kind % upsprobe::kReasons.size());
    } else {
      result.type = kTypes[kind];
      result.value.assign(reinterpret_cast<const char*>(data + 2), length);
    }
    data += 2 + length;
    size -= 2 + length;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto mib = static_cast<upsprobe::Mib>(data[0] % upsprobe::kMibs.size());
  ++data;
  --size;
  upsprobe::HostAnswers answers;
  answers.results = Answers(data, size, upsprobe::FirstRoundOids(mib).size());
  const auto next = upsprobe::NextRoundOids(mib, answers.results);
  const auto second = Answers(data, size, next.size());
  answers.results.insert(answers.results.end(), second.begin(), second.end());
  const upsprobe::HostReading reading = upsprobe::ReadingOf("ups", mib, answers);
  const std::vector<upsprobe::HostReading> readings = {reading};
  (void)upsprobe::FormatText(readings);
  (void)upsprobe::FormatJson(readings);
  (void)upsprobe::FormatPrometheus(readings);
  (void)upsprobe::Check(reading, {});
  return 0;
}
