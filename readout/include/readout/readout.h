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

namespace upsprobe {

// One whole reading of one UPS.
struct HostReading {
  std::string host;
  std::chrono::system_clock::time_point time;  // when it started
  std::chrono::nanoseconds duration{};
  // By reading row; a row the reading did not reach has asked false.
  struct Row {
    bool asked = false;
    QueryResult result;
  };
  std::array<Row, kReadings.size()> rows{};
  std::vector<std::string> lines;  // the read-out, time line first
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

// The reading that `answers` (one per reading row, in row order) make, its
// lines made exactly as the window makes them, its time line the time the
// reading started.
HostReading ReadingOf(const std::string& host, const HostAnswers& answers);

// How each host is asked, by index; a host past its end, or nullptr, is
// asked over SNMPv1 with the program's community.
using HostSecurities = std::vector<std::shared_ptr<const SnmpSecurity>>;

// Reads every host through the SNMP engine: every name looked up once, each
// host's nine objects asked at the same time, as many hosts at once as
// `options` and the descriptors allow. The readings come back in the order
// of `hosts`.
std::vector<HostReading> ReadHosts(const std::vector<std::string>& hosts,
                                   const EngineOptions& options,
                                   const HostLookup& lookup = LookUpHosts,
                                   const HostSecurities& securities = {});

// `value` / `divisor` (a power of ten) as exact decimal text, without
// trailing zeros: 17/100 is "0.17", 100/100 is "1", 372050/100 is "3720.5".
std::string DecimalText(std::int64_t value, std::int64_t divisor);

// The read-out lines, each ending in a line feed; before each host's lines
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
