// What each output says about a reading: the Prometheus metric in base
// units, the JSON unit, the check's performance-data label. One row per
// reading row, in the same order; adding a reading means a row here and
// one in the readings table.
#pragma once

#include <array>
#include <cstdint>

#include "probe/probe.h"

namespace upsprobe {

struct ReadingOutput {
  ReadingId id;
  const char* metric;     // Prometheus name in base units; nullptr: none
  const char* help;       // its # HELP text
  std::int64_t divisor;   // from the UPS's unit to the base unit (a power of ten)
  const char* jsonUnit;   // the unit of the JSON value
  const char* perfLabel;  // the check's performance-data label
};

// Base units: hertz, volts, amperes, degrees Celsius, seconds, and ratios
// for percentages. The system name is no number: Prometheus carries it as
// the upsprobe_info label.
inline constexpr std::array<ReadingOutput, kReadings.size()> kReadingOutputs = {{
    {ReadingId::SysName, nullptr, nullptr, 1, "", nullptr},
    {ReadingId::InputFrequency, "upsprobe_input_frequency_hertz", "Input frequency.", 1, "Hz",
     "input_frequency"},
    {ReadingId::InputVoltage, "upsprobe_input_voltage_volts", "Input line voltage.", 1, "v",
     "input_voltage"},
    {ReadingId::OutputVoltage, "upsprobe_output_voltage_volts", "Output voltage.", 1, "v",
     "output_voltage"},
    {ReadingId::OutputLoad, "upsprobe_output_load_ratio",
     "Output load as a ratio of the UPS's capacity.", 100, "%", "load"},
    {ReadingId::OutputCurrent, "upsprobe_output_current_amperes", "Output current.", 1, "A",
     "output_current"},
    {ReadingId::BatteryTemperature, "upsprobe_battery_temperature_celsius", "Battery temperature.",
     1, "c", "temperature"},
    {ReadingId::BatteryCapacity, "upsprobe_battery_capacity_ratio",
     "Remaining battery capacity as a ratio of full.", 100, "%", "capacity"},
    // TimeTicks are hundredths of a second.
    {ReadingId::RunTimeRemaining, "upsprobe_battery_runtime_seconds",
     "Remaining run time on battery.", 100, "s", "runtime"},
}};

constexpr const ReadingOutput& OutputOf(ReadingId id) {
  return kReadingOutputs[static_cast<std::size_t>(id)];
}

namespace detail {
constexpr bool OutputsInReadingOrder() {
  for (std::size_t i = 0; i < kReadingOutputs.size(); ++i) {
    if (kReadingOutputs[i].id != kReadings[i].id) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::OutputsInReadingOrder(), "one output row per reading row, in order");

}  // namespace upsprobe
