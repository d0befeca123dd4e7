#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "base/decimal.h"
#include "readout/readout.h"
#include "snmp/ber.h"

namespace upsprobe {

namespace {

// What a UPS can mean, in base units; a number outside is left out. Cards
// say "no sensor" with numbers such as -1 or -273.
struct Plausible {
  ReadingId id;
  double least;
  double most;
};
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
constexpr std::array<Plausible, 9> kPlausible = {{
    {ReadingId::InputFrequency, 0, 1000},
    {ReadingId::InputVoltage, 0, 999.9},
    {ReadingId::OutputVoltage, 0, 999.9},
    {ReadingId::OutputLoad, 0, 10},  // 1000 %
    {ReadingId::OutputCurrent, 0, 10000},
    {ReadingId::BatteryTemperature, -50, 150},
    {ReadingId::BatteryCapacity, 0, 1},
    // The TimeTicks a run-time line reads: a signed 32-bit count.
    {ReadingId::RunTimeRemaining, 0, 21474836.47},
    {ReadingId::TimeOnBattery, 0, kUnbounded},
}};

// No UPS number comes near this; scaling it cannot overflow.
constexpr std::int64_t kLargestScaled = std::int64_t{1} << 40;

Measured LeftOut(QueryError why) { return {std::nullopt, why}; }

}  // namespace

bool SentANumber(const QueryResult& result) {
  const std::uint8_t type = result.type;
  return type == ber::tag::kInteger || type == ber::tag::kCounter32 || type == ber::tag::kGauge32 ||
         type == ber::tag::kTimeTicks;
}

Measured Measure(const Sample& sample) {
  if (!sample.asked) return LeftOut(QueryError::kNotRead);
  if (!sample.result.ok()) return LeftOut(sample.result.error);
  if (sample.result.type == ber::tag::kNull) return LeftOut(QueryError::kNullValue);
  if (!SentANumber(sample.result)) return LeftOut(QueryError::kNotANumber);
  const auto number = ParseDecimal<std::int64_t>(sample.result.value);
  if (!number) return LeftOut(QueryError::kNotANumber);
  if (*number > kLargestScaled || *number < -kLargestScaled) {
    return LeftOut(QueryError::kImplausible);
  }
  Amount amount{*number * sample.multiplier, sample.divisor};
  if (!sample.quantity) return {amount, QueryError::kNone};
  switch (*sample.quantity) {
    case ReadingId::InputVoltage:
    case ReadingId::OutputVoltage:
      // No UPS runs at 1000 V or more; a card that says so counts tenths.
      if (amount.units >= 1000 * amount.divisor) amount.divisor *= 10;
      break;
    case ReadingId::InputFrequency:
      // The UPS-MIB counts tenths of a hertz; a count under 100 would be
      // under 10 Hz, which no mains has: such a card counts whole hertz.
      if (sample.divisor == 10 && *number > 0 && *number < 100) amount = {*number, 1};
      break;
    default:
      break;
  }
  const auto range = std::find_if(kPlausible.begin(), kPlausible.end(),
                                  [&](const Plausible& p) { return p.id == *sample.quantity; });
  if (range != kPlausible.end() &&
      (amount.value() < range->least || amount.value() > range->most)) {
    return LeftOut(QueryError::kImplausible);
  }
  return {amount, QueryError::kNone};
}

Amount InReadoutUnit(ReadingId id, Amount amount) {
  if (std::string_view(Reading(id).jsonUnit) == "%") amount.units *= 100;
  return amount;
}

std::string ReadoutText(ReadingId id, Amount amount) {
  const Amount shown = InReadoutUnit(id, amount);
  return DecimalText(shown.units, shown.divisor);
}

}  // namespace upsprobe
