// The standard UPS-MIB (RFC 1628, 1.3.6.1.2.1.33) that most makers' cards
// speak beside or instead of their own: one row per object read, with the
// quantity of ups/catalogue.h it gives and how its unit becomes that
// quantity's base unit. Which MIB a UPS is read through, and the words the
// options and outputs use for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ups/catalogue.h"
#include "ups/state.h"

namespace upsprobe {

// The objects a UPS is read through. kAuto asks the UPS which it speaks.
enum class Mib { kAuto, kApc, kUpsMib };

struct MibWord {
  Mib mib;
  std::string_view word;  // as --mib=, mib=, `mib:`, JSON and upsprobe_info say it
};
inline constexpr std::array<MibWord, 3> kMibs = {{
    {Mib::kAuto, "auto"},
    {Mib::kApc, "apc"},
    {Mib::kUpsMib, "ups-mib"},
}};

constexpr std::string_view MibName(Mib mib) { return kMibs[static_cast<std::size_t>(mib)].word; }

constexpr std::optional<Mib> ParseMib(std::string_view word) {
  for (const MibWord& row : kMibs) {
    if (row.word == word) return row.mib;
  }
  return std::nullopt;
}

// APC's PowerNet-MIB names no maker: the MIB is APC's (Schneider Electric).
inline constexpr char kApcManufacturer[] = "APC";

// Where a UPS-MIB object sits: a scalar of the whole UPS, or a column of
// the input or output line table, one instance per line.
enum class LineTable { kNone, kInput, kOutput };

enum class UpsMibId : std::size_t {
  Manufacturer,
  Model,
  Name,
  BatteryStatus,
  SecondsOnBattery,
  MinutesRemaining,
  ChargeRemaining,
  BatteryTemperature,
  InputNumLines,
  InputFrequency,
  InputVoltage,
  OutputSource,
  OutputNumLines,
  OutputVoltage,
  OutputCurrent,
  OutputPercentLoad,
  AlarmsPresent,
};

struct UpsMibRow {
  UpsMibId id;
  const char* name;  // the MIB's name for it
  const char* oid;   // a scalar's instance (".0"), or a column without its line's index
  LineTable table;
  // The quantity it gives, when APC's objects give it too (same name,
  // metric and units); nothing for identity text, line counts and alarms.
  std::optional<ReadingId> quantity;
  // The MIB's unit times `multiplier` over `divisor` is the quantity's
  // base unit: minutes times 60 are seconds, tenths of a hertz over 10
  // hertz, a percentage over 100 a ratio.
  std::int64_t multiplier;
  std::int64_t divisor;
};

inline constexpr std::array<UpsMibRow, 17> kUpsMibObjects = {{
    {UpsMibId::Manufacturer, "upsIdentManufacturer", "1.3.6.1.2.1.33.1.1.1.0", LineTable::kNone,
     std::nullopt, 1, 1},
    {UpsMibId::Model, "upsIdentModel", "1.3.6.1.2.1.33.1.1.2.0", LineTable::kNone, ReadingId::Model,
     1, 1},
    {UpsMibId::Name, "upsIdentName", "1.3.6.1.2.1.33.1.1.5.0", LineTable::kNone, std::nullopt, 1,
     1},
    {UpsMibId::BatteryStatus, "upsBatteryStatus", "1.3.6.1.2.1.33.1.2.1.0", LineTable::kNone,
     ReadingId::BatteryStatus, 1, 1},
    {UpsMibId::SecondsOnBattery, "upsSecondsOnBattery", "1.3.6.1.2.1.33.1.2.2.0", LineTable::kNone,
     ReadingId::TimeOnBattery, 1, 1},
    {UpsMibId::MinutesRemaining, "upsEstimatedMinutesRemaining", "1.3.6.1.2.1.33.1.2.3.0",
     LineTable::kNone, ReadingId::RunTimeRemaining, 60, 1},
    {UpsMibId::ChargeRemaining, "upsEstimatedChargeRemaining", "1.3.6.1.2.1.33.1.2.4.0",
     LineTable::kNone, ReadingId::BatteryCapacity, 1, 100},
    {UpsMibId::BatteryTemperature, "upsBatteryTemperature", "1.3.6.1.2.1.33.1.2.7.0",
     LineTable::kNone, ReadingId::BatteryTemperature, 1, 1},
    {UpsMibId::InputNumLines, "upsInputNumLines", "1.3.6.1.2.1.33.1.3.2.0", LineTable::kNone,
     std::nullopt, 1, 1},
    {UpsMibId::InputFrequency, "upsInputFrequency", "1.3.6.1.2.1.33.1.3.3.1.2", LineTable::kInput,
     ReadingId::InputFrequency, 1, 10},
    {UpsMibId::InputVoltage, "upsInputVoltage", "1.3.6.1.2.1.33.1.3.3.1.3", LineTable::kInput,
     ReadingId::InputVoltage, 1, 1},
    {UpsMibId::OutputSource, "upsOutputSource", "1.3.6.1.2.1.33.1.4.1.0", LineTable::kNone,
     ReadingId::OutputStatus, 1, 1},
    {UpsMibId::OutputNumLines, "upsOutputNumLines", "1.3.6.1.2.1.33.1.4.3.0", LineTable::kNone,
     std::nullopt, 1, 1},
    {UpsMibId::OutputVoltage, "upsOutputVoltage", "1.3.6.1.2.1.33.1.4.4.1.2", LineTable::kOutput,
     ReadingId::OutputVoltage, 1, 1},
    {UpsMibId::OutputCurrent, "upsOutputCurrent", "1.3.6.1.2.1.33.1.4.4.1.3", LineTable::kOutput,
     ReadingId::OutputCurrent, 1, 10},
    {UpsMibId::OutputPercentLoad, "upsOutputPercentLoad", "1.3.6.1.2.1.33.1.4.4.1.5",
     LineTable::kOutput, ReadingId::OutputLoad, 1, 100},
    {UpsMibId::AlarmsPresent, "upsAlarmsPresent", "1.3.6.1.2.1.33.1.6.1.0", LineTable::kNone,
     std::nullopt, 1, 1},
}};

// The UPS-MIB's own subtree; some cards that speak only it give it as
// their sysObjectID.
inline constexpr char kUpsMibRoot[] = "1.3.6.1.2.1.33";

namespace detail {
constexpr bool UpsMibRowsInIdOrder() {
  for (std::size_t i = 0; i < kUpsMibObjects.size(); ++i) {
    if (static_cast<std::size_t>(kUpsMibObjects[i].id) != i) return false;
  }
  return true;
}
constexpr bool UpsMibRowsUnderItsRoot() {
  for (const UpsMibRow& row : kUpsMibObjects) {
    if (!IsBelow(row.oid, kUpsMibRoot)) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::UpsMibRowsInIdOrder(), "one row per UPS-MIB object, in id order");
static_assert(detail::UpsMibRowsUnderItsRoot(), "every UPS-MIB object under the MIB's subtree");

constexpr const UpsMibRow& UpsMibObject(UpsMibId id) {
  return kUpsMibObjects[static_cast<std::size_t>(id)];
}

// The lines of a table read at most: every UPS made has one or three. They
// are asked with the rest, before the UPS says how many it has, so that a
// UPS-MIB card costs one round trip more than an APC card, not two.
inline constexpr unsigned kMostLines = 3;

// The number of alarms the UPS has now: APC's objects have no such count.
inline constexpr char kAlarmsMetric[] = "upsprobe_alarms_present";
inline constexpr char kAlarmsHelp[] = "Alarms the UPS has now (UPS-MIB upsAlarmsPresent).";

// RFC 1628 enumerations, numbered from 1 in the vocabulary's order.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> WordOfUpsMib(const std::array<StateWord<Enum>, N>& words,
                                           std::int64_t value) {
  if (value < 1 || value > static_cast<std::int64_t>(words.size())) return std::nullopt;
  return words[static_cast<std::size_t>(value - 1)].value;
}
constexpr std::optional<OutputSource> SourceOfUpsMib(std::int64_t value) {
  return WordOfUpsMib(kOutputSources, value);
}
constexpr std::optional<BatteryStatus> BatteryStatusOfUpsMib(std::int64_t value) {
  return WordOfUpsMib(kBatteryStatuses, value);
}
static_assert(SourceOfUpsMib(5) == OutputSource::kBattery &&
                  SourceOfUpsMib(3) == OutputSource::kNormal &&
                  BatteryStatusOfUpsMib(3) == BatteryStatus::kLow,
              "the vocabulary is in RFC 1628's order");

}  // namespace upsprobe
