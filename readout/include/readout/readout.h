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

namespace upsprobe {

// One whole reading of one UPS.
struct HostReading {
  std::string host;
  std::chrono::system_clock::time_point time;  // when it started
  std::chrono::nanoseconds duration{};
  // By object row; a row the reading did not reach or ask has asked false.
  struct Row {
    bool asked = false;
    QueryResult result;
  };
  std::array<Row, kObjects.size()> rows{};
  std::vector<std::string> lines;  // the window's read-out, time line first
  bool complete = false;           // the run-time line was written

  const Row& row(ReadingId id) const { return rows[static_cast<std::size_t>(id)]; }
  // Whether any query was answered.
  bool answered() const;
  // A row's value as a number, when it was read and the UPS sent it as
  // one (INTEGER, Counter32, Gauge32, TimeTicks): text that looks like a
  // number is not one.
  std::optional<std::int64_t> number(ReadingId id) const;
  // The remaining run time in TimeTicks (hundredths of a second), the one
  // source of every output's run time.
  std::optional<std::int64_t> runtimeTicks() const { return number(ReadingId::RunTimeRemaining); }
};

// The reading that `answers` (one per object row, in row order: the
// window's nine, then the state objects when they were asked) make, its
// lines made exactly as the window makes them, its time line the time the
// reading started.
HostReading ReadingOf(const std::string& host, const HostAnswers& answers);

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

// Every object's OID, in row order: what the reader and the exporter ask.
std::vector<std::string> ObjectOids();

// Reads every host through the SNMP engine: every name looked up once, each
// host's nine objects and its state asked at the same time, as many hosts at once as
// `options` and the descriptors allow. The readings come back in the order
// of `hosts`.
std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts,
                                   const EngineOptions& options,
                                   const HostLookup& lookup = LookUpHosts,
                                   const HostSecurities& securities = {});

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
