// The objects upsprobe reads of a UPS, one row each with every fact of it:
// where it is (OID), how the read-out shows it (label and unit), what
// programs call it (name, metric, JSON unit, performance-data label), and
// how its value becomes a base unit. Adding an object means adding a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace upsprobe {

// The objects read: the window's nine in read-out order, then the UPS's
// state, which the reader and the exporter ask with them.
enum class ReadingId : std::size_t {
  SysName,
  InputFrequency,
  InputVoltage,
  OutputVoltage,
  OutputLoad,
  OutputCurrent,
  BatteryTemperature,
  BatteryCapacity,
  RunTimeRemaining,
  OutputStatus,
  BatteryStatus,
  ReplaceBattery,
  TimeOnBattery,
  LastTransferCause,
  Model,
};

struct ReadingRow {
  ReadingId id;
  const char* name;       // the object to programs (the reader's JSON, --verbose)
  const char* oid;        // dotted decimal, instance included
  const char* label;      // the read-out line's label; "" off the read-out
  const char* unit;       // put after a non-empty value in the read-out
  const char* metric;     // Prometheus name in base units; nullptr: none, or its own form
  const char* help;       // its # HELP text
  std::int64_t divisor;   // from the UPS's unit to the base unit (a power of ten)
  const char* jsonUnit;   // the unit of the JSON value
  const char* perfLabel;  // the check's performance-data label; nullptr: none
};

// MIB-II sysName, then APC PowerNet-MIB (enterprise 318) objects. The
// ninth, the remaining run time in TimeTicks (hundredths of a second),
// becomes the run-time line. Base units: hertz, volts, amperes, degrees
// Celsius, seconds, and ratios for percentages; the system name is no
// number: Prometheus carries it as the upsprobe_info label. The state
// objects after them are enumerations said in ups/state.h's words, and the
// time on battery; last the UPS's model, a label of upsprobe_info.
inline constexpr std::array<ReadingRow, 15> kObjects = {{
    {ReadingId::SysName, "sysName", "1.3.6.1.2.1.1.5.0", "SysName=", "", nullptr, nullptr, 1, "",
     nullptr},
    {ReadingId::InputFrequency, "inputFrequency", "1.3.6.1.4.1.318.1.1.1.3.2.4.0", "Input Freq=",
     "Hz", "upsprobe_input_frequency_hertz", "Input frequency.", 1, "Hz", "input_frequency"},
    {ReadingId::InputVoltage, "inputVoltage", "1.3.6.1.4.1.318.1.1.1.3.2.1.0", "Input Voltage=",
     "v", "upsprobe_input_voltage_volts", "Input line voltage.", 1, "v", "input_voltage"},
    {ReadingId::OutputVoltage, "outputVoltage", "1.3.6.1.4.1.318.1.1.1.4.2.1.0", "Output Voltage=",
     "v", "upsprobe_output_voltage_volts", "Output voltage.", 1, "v", "output_voltage"},
    {ReadingId::OutputLoad, "outputLoad", "1.3.6.1.4.1.318.1.1.1.4.2.3.0", "Output Load=", "%",
     "upsprobe_output_load_ratio", "Output load as a ratio of the UPS's capacity.", 100, "%",
     "load"},
    {ReadingId::OutputCurrent, "outputCurrent", "1.3.6.1.4.1.318.1.1.1.4.2.4.0", "Output Current=",
     "A", "upsprobe_output_current_amperes", "Output current.", 1, "A", "output_current"},
    {ReadingId::BatteryTemperature, "batteryTemperature", "1.3.6.1.4.1.318.1.1.1.2.2.2.0",
     "UPS Temp=", "c", "upsprobe_battery_temperature_celsius", "Battery temperature.", 1, "c",
     "temperature"},
    {ReadingId::BatteryCapacity, "batteryCapacity", "1.3.6.1.4.1.318.1.1.1.2.2.1.0",
     "Capacity=", "%", "upsprobe_battery_capacity_ratio",
     "Remaining battery capacity as a ratio of full.", 100, "%", "capacity"},
    {ReadingId::RunTimeRemaining, "runTimeRemaining", "1.3.6.1.4.1.318.1.1.1.2.2.3.0", "Runtime=",
     "", "upsprobe_battery_runtime_seconds", "Remaining run time on battery.", 100, "s", "runtime"},
    {ReadingId::OutputStatus, "outputStatus", "1.3.6.1.4.1.318.1.1.1.4.1.1.0", "", "",
     "upsprobe_output_source", "Where the output comes from (1 for the current source).", 1, "",
     nullptr},
    {ReadingId::BatteryStatus, "batteryStatus", "1.3.6.1.4.1.318.1.1.1.2.1.1.0", "", "",
     "upsprobe_battery_status", "The battery's status (1 for the current one).", 1, "", nullptr},
    {ReadingId::ReplaceBattery, "replaceBattery", "1.3.6.1.4.1.318.1.1.1.2.2.4.0", "", "",
     "upsprobe_battery_replace_needed", "Whether the UPS asks for its battery to be replaced.", 1,
     "", nullptr},
    {ReadingId::TimeOnBattery, "timeOnBattery", "1.3.6.1.4.1.318.1.1.1.2.1.2.0", "", "",
     "upsprobe_on_battery_seconds", "Time on battery since the last switch to it.", 100, "s",
     nullptr},
    {ReadingId::LastTransferCause, "lastTransferCause", "1.3.6.1.4.1.318.1.1.1.3.2.5.0", "", "",
     nullptr, nullptr, 1, "", nullptr},
    {ReadingId::Model, "model", "1.3.6.1.4.1.318.1.1.1.1.1.1.0", "", "", nullptr, nullptr, 1, "",
     nullptr},
}};

// MIB-II sysObjectID: what kind of device answers, such as APC's
// 1.3.6.1.4.1.318.1.3.27.
inline constexpr char kSysObjectId[] = "1.3.6.1.2.1.1.2.0";
// APC's enterprise: a sysObjectID under it is a PowerNet card.
inline constexpr char kApcEnterprise[] = "1.3.6.1.4.1.318";

// Whether the dotted OID `oid` lies below `root` (arc by arc: .3180 is not
// below .318).
constexpr bool IsBelow(std::string_view oid, std::string_view root) {
  return oid.size() > root.size() && oid.starts_with(root) && oid[root.size()] == '.';
}

// The window's nine, in read-out order.
inline constexpr std::span<const ReadingRow, 9> kReadings(kObjects.data(), 9);
// The UPS's state, asked with the nine by the reader and the exporter.
inline constexpr std::span<const ReadingRow, 5> kStateObjects(kObjects.data() + 9, 5);
// What the UPS is, asked with them.
inline constexpr std::span<const ReadingRow, 1> kIdentityObjects(kObjects.data() + 14, 1);

namespace detail {
// Each row sits at its own id's index, and every divisor is a power of ten.
constexpr bool RowsWellFormed() {
  for (std::size_t i = 0; i < kObjects.size(); ++i) {
    if (static_cast<std::size_t>(kObjects[i].id) != i) return false;
    std::int64_t divisor = kObjects[i].divisor;
    while (divisor % 10 == 0) divisor /= 10;
    if (divisor != 1) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::RowsWellFormed(), "one row per reading, in id order, divisors powers of ten");

constexpr const ReadingRow& Reading(ReadingId id) { return kObjects[static_cast<std::size_t>(id)]; }

// The row of the window's nine that reads `oid`, or nullptr.
constexpr const ReadingRow* FindReading(std::string_view oid) {
  for (const ReadingRow& row : kReadings) {
    if (oid == row.oid) return &row;
  }
  return nullptr;
}

// The community the window and, by default, the reader ask with.
inline constexpr char kCommunity[] = "mirkot";

}  // namespace upsprobe
