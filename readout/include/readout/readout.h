// Readings of one or many UPSes as data, and the forms the reader and the
// exporter give them in: the read-out text, JSON, the Prometheus text exposition format,
// and a monitoring-plugin check.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/reason.h"
#include "readout/lines.h"
#include "ups/catalogue.h"
#include "ups/state.h"
#include "ups/ups_mib.h"

namespace upsprobe {

// One object asked of a UPS and what came back.
struct Sample {
  bool asked = false;
  // The quantity it gives (ups/catalogue.h); nothing for an object of one
  // MIB alone, such as the UPS-MIB's maker or alarm count.
  std::optional<ReadingId> quantity;
  std::string_view object;  // the MIB's name for it
  std::string oid;          // the instance asked
  unsigned line = 0;        // 0: the UPS as a whole; else its line in the input or output table
  QueryResult result;
  // The MIB's unit times `multiplier` over `divisor` is the base unit.
  std::int64_t multiplier = 1;
  std::int64_t divisor = 1;
};

// Whether the UPS sent a number: INTEGER, Counter32, Gauge32 or TimeTicks
// (text that looks like a number is not one).
bool SentANumber(const QueryResult& result);

// A value in a quantity's base unit: `units` over `divisor`, a power of ten.
struct Amount {
  std::int64_t units = 0;
  std::int64_t divisor = 1;
  double value() const { return static_cast<double>(units) / static_cast<double>(divisor); }
};

// A sample's value in its base unit, or why it has none: the query's
// reason, or a number given that no UPS means (read by the rules of
// docs/reading.md: a voltage of 1000 or more is in tenths of a volt, a
// UPS-MIB frequency under 100 in whole hertz).
struct Measured {
  std::optional<Amount> amount;
  QueryError leftOut = QueryError::kNone;
};
Measured Measure(const Sample& sample);

// An amount in its quantity's read-out and JSON unit (a ratio as a
// percentage), and as exact decimal text.
Amount InReadoutUnit(ReadingId id, Amount amount);
std::string ReadoutText(ReadingId id, Amount amount);

// One whole reading of one UPS.
struct HostReading {
  std::string host;
  std::chrono::system_clock::time_point time;  // when it started
  std::chrono::nanoseconds duration{};
  // The MIB whose objects were read: APC's or the standard UPS-MIB;
  // nothing when the UPS never said which.
  std::optional<Mib> mib;
  // Every object asked, in the order asked.
  std::vector<Sample> samples;
  std::vector<std::string> lines;  // the window's read-out, time line first
  bool complete = false;           // the run-time line was written

  // The first sample of a quantity (the UPS's, or its first line's); one
  // not asked when there is none.
  const Sample& row(ReadingId id) const;
  // Every sample of a quantity, lines in order.
  std::vector<const Sample*> all(ReadingId id) const;
  // The sample of a UPS-MIB object (its first line's), or nullptr.
  const Sample* object(UpsMibId id) const;
  // Whether any query was answered.
  bool answered() const;
  // A row's value as the UPS's own number, when it was read and the UPS sent it as
  // one (INTEGER, Counter32, Gauge32, TimeTicks): text that looks like a
  // number is not one.
  std::optional<std::int64_t> number(ReadingId id) const;
  // The first sample's value in its base unit.
  std::optional<Amount> amount(ReadingId id) const { return Measure(row(id)).amount; }
  // The maker and the model, as the UPS says them (APC's objects name no
  // maker: APC).
  std::optional<std::string> manufacturer() const;
  std::optional<std::string> model() const;
};

// The sysObjectID the UPS gave, when it was asked and given.
std::optional<std::string> SysObjectIdOf(const HostReading& reading);

// The OIDs the first round of a reading asks: the window's nine, the
// state and the model of APC's objects, then sysObjectID when the MIB is
// to be found; or sysName and the UPS-MIB's objects with every line's.
std::vector<std::string> FirstRoundOids(Mib mib);
// What a second round asks once the first is in: the UPS-MIB's objects,
// when the MIB was to be found and the UPS answered but is no APC card;
// nothing otherwise.
std::vector<std::string> NextRoundOids(Mib mib, const std::vector<QueryResult>& first);

// The reading that `answers` make, asked as `mib` says (every round's
// results, in the order asked), its lines made exactly as the window makes
// them, its time line the time the reading started.
HostReading ReadingOf(const std::string& host, Mib mib, const HostAnswers& answers);
// The same for APC's objects alone, as FirstRoundOids(Mib::kApc) asks them.
inline HostReading ReadingOf(const std::string& host, const HostAnswers& answers) {
  return ReadingOf(host, Mib::kApc, answers);
}

// What a UPS said of its state, in the one vocabulary, its own numbers
// kept; each part only when the UPS gave it as a number.
struct UpsState {
  struct Source {
    OutputSource source;
    std::int64_t value;
  };
  struct Battery {
    BatteryStatus status;
    std::int64_t value;
  };
  std::optional<Source> outputSource;
  std::optional<Battery> batteryStatus;
  std::optional<std::int64_t> replaceBatteryValue;
  std::optional<std::int64_t> onBatteryTicks;  // hundredths of a second
  std::optional<std::int64_t> lastTransferCauseValue;
  std::optional<std::int64_t> alarmsPresent;  // the UPS-MIB's count of alarms now

  std::optional<bool> replaceBattery() const;
  bool empty() const;
};
UpsState StateOf(const HostReading& reading);

// The line after the read-out that says the state, such as "State=on
// battery for 2 min 5 sec, battery low, replace battery"; nothing when the
// UPS gave no state.
std::optional<std::string> StateLine(const UpsState& state);

// How each host is asked, by index; a host past its end, or nullptr, is
// asked over SNMPv1 with the program's community.
using HostSecurities = std::vector<std::shared_ptr<const SnmpSecurity>>;

// Which MIB each host is read through, by index; a host past its end is
// found by itself.
using HostMibs = std::vector<Mib>;

// Reads every host through the SNMP engine: every name looked up once, each
// host's objects asked at the same time (a UPS-MIB card's in a second round
// when its MIB was to be found), as many hosts at once as `options` and the
// descriptors allow. The readings come back in the order of `hosts`.
std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts,
                                   const EngineOptions& options,
                                   const HostLookup& lookup = LookUpHosts,
                                   const HostSecurities& securities = {},
                                   const HostMibs& mibs = {});

// `value` / `divisor` (a power of ten) as exact decimal text, without
// trailing zeros: 17/100 is "0.17", 100/100 is "1", 372050/100 is "3720.5".
std::string DecimalText(std::int64_t value, std::int64_t divisor);

// The read-out lines and the state line, each ending in a line feed; before each host's lines
// a "==> HOST <==" header when there is more than one host. Shown in the
// locale's encoding, control characters as visible ones, so each line is
// one line and drives no terminal.
std::string FormatText(const std::vector<HostReading>& readings);

// One JSON object per host (an array of them for more than one host).
std::string FormatJson(const std::vector<HostReading>& readings);

// The Prometheus text exposition format, one `host` label per host.
std::string FormatPrometheus(const std::vector<HostReading>& readings);

// Monitoring-plugin states, as exit statuses.
enum class CheckState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
// The worse of two states: CRITICAL, then WARNING, then UNKNOWN, then OK.
CheckState Worst(CheckState a, CheckState b);

struct CheckThresholds {
  int warningRuntimeMinutes = 15;  // run time below: WARNING
  int criticalRuntimeMinutes = 5;  // run time below: CRITICAL
  int warningCapacity = 50;        // battery capacity (%) below: WARNING
  int criticalCapacity = 25;       // battery capacity (%) below: CRITICAL
  int warningLoad = 80;            // output load (%) above: WARNING
  int criticalLoad = 90;           // output load (%) above: CRITICAL
};

struct CheckResult {
  CheckState state = CheckState::kUnknown;
  std::string line;  // "UPS OK - ... | perfdata", no line feed
};
CheckResult Check(const HostReading& reading, const CheckThresholds& thresholds);

}  // namespace upsprobe
