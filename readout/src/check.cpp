/*
 * Turns one host's reading into a monitoring-plugin result. Check returns UNKNOWN when no query
 * was answered, when the run time has no value, or when run time, capacity or load is a number no
 * UPS means. Otherwise it rates the run time and the busiest line's capacity and load against the
 * thresholds, then raises the state further from what StateOf reports. It writes a summary and
 * performance data on one line. Worst and Rank merge states so that a later, milder finding never
 * lowers an earlier one.
 */
#include <algorithm>

#include "readout/readout.h"
#include "support/shown_text.h"
#include "ups/catalogue.h"

namespace upsprobe {

namespace {

const char* StateName(CheckState state) {
  switch (state) {
    case CheckState::kOk:
      return "OK";
    case CheckState::kWarning:
      return "WARNING";
    case CheckState::kCritical:
      return "CRITICAL";
    case CheckState::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

// UNKNOWN ranks just above OK, so Worst lets a WARNING or CRITICAL override it.
int Rank(CheckState state) {
  switch (state) {
    case CheckState::kOk:
      return 0;
    case CheckState::kUnknown:
      return 1;
    case CheckState::kWarning:
      return 2;
    case CheckState::kCritical:
      return 3;
  }
  return 1;
}

// The first failed query's reason, for an UNKNOWN line.
std::string FirstFailure(const HostReading& reading) {
  for (const Sample& sample : reading.samples) {
    if (sample.asked && !sample.result.ok()) return DescribeQueryError(sample.result);
  }
  // Reached when no asked query failed, such as when nothing was asked.
  return std::string(ReasonOf(QueryError::kNotRead).sentence);
}

}  // namespace

// On equal rank the first argument wins.
CheckState Worst(CheckState a, CheckState b) { return Rank(a) >= Rank(b) ? a : b; }

CheckResult Check(const HostReading& reading, const CheckThresholds& limits) {
  CheckResult result;
  const std::string prefix = "UPS ";
  const std::string host = ShownText(reading.host);
  if (!reading.answered()) {
    result.state = CheckState::kUnknown;
    result.line = prefix + "UNKNOWN - no answer from " + host + ": " + FirstFailure(reading);
    return result;
  }
  const Sample& runtimeRow = reading.row(ReadingId::RunTimeRemaining);
  const Measured runtime = Measure(runtimeRow);
  // An implausible run time falls through, to be named below rather than reported as missing.
  if (!runtime.amount && runtime.leftOut != QueryError::kImplausible) {
    result.state = CheckState::kUnknown;
    // The query's own error when it failed, else the no-run-time reason.
    result.line = prefix + "UNKNOWN - no run time from " + host + ": " +
                  (runtimeRow.asked && !runtimeRow.result.ok()
                       ? DescribeQueryError(runtimeRow.result)
                       : std::string(ReasonOf(QueryError::kNoRunTime).sentence));
    return result;
  }
  // A number no UPS means is no ground for a state: UNKNOWN, naming it as
  // the UPS said it.
  std::string implausible;
  const auto judge = [&](ReadingId id, const char* what, const char* unit) {
    const Sample& sample = reading.row(id);
    // Only the first implausible reading is named, in the order run time, capacity, load.
    if (!implausible.empty() || Measure(sample).leftOut != QueryError::kImplausible) return;
    implausible = std::string(what) + " of " + sample.result.value +
                  (reading.mib == Mib::kUpsMib ? " (" + std::string(sample.object) + ")" : unit);
  };
  judge(ReadingId::RunTimeRemaining, "run time", " TimeTicks");
  judge(ReadingId::BatteryCapacity, "battery capacity", "%");
  judge(ReadingId::OutputLoad, "output load", "%");
  if (!implausible.empty()) {
    result.state = CheckState::kUnknown;
    result.line = prefix + "UNKNOWN - " + host + " reports an implausible " + implausible;
    return result;
  }
  // Both earlier returns guarantee an amount here; integer division truncates, so 372050 over 100
  // gives 3720 seconds.
  const std::int64_t seconds = runtime.amount->units / runtime.amount->divisor;
  // Whole percentages, as thresholds are given; of a UPS with several
  // lines, the busiest line's.
  const auto percent = [&](ReadingId id) -> std::optional<std::int64_t> {
    std::optional<std::int64_t> most;
    for (const Sample* sample : reading.all(id)) {
      const auto amount = Measure(*sample).amount;
      if (!amount) continue;
      const Amount shown = InReadoutUnit(id, *amount);
      // Each line's percentage is truncated before comparison, so 45.7% counts as 45. Lines
      // without a value are skipped, and when no line has one, that threshold and its perfdata
      // entry are not used.
      most = std::max(most.value_or(shown.units / shown.divisor), shown.units / shown.divisor);
    }
    return most;
  };
  const auto capacity = percent(ReadingId::BatteryCapacity);
  const auto load = percent(ReadingId::OutputLoad);

  CheckState state = CheckState::kOk;
  const auto raise = [&](bool critical, bool warning) {
    if (critical) state = Worst(state, CheckState::kCritical);
    if (warning) state = Worst(state, CheckState::kWarning);
  };
  // Run time is compared in seconds: with the defaults, 600 s is under 900 but not under 300, so
  // the state is WARNING.
  raise(seconds < limits.criticalRuntimeMinutes * 60, seconds < limits.warningRuntimeMinutes * 60);
  if (capacity) raise(*capacity < limits.criticalCapacity, *capacity < limits.warningCapacity);
  if (load) raise(*load > limits.criticalLoad, *load > limits.warningLoad);

  // The state first: on battery or bypass, or a battery to replace, is a
  // WARNING; a low or depleted battery, or the output off, CRITICAL.
  std::string summary;
  const auto say = [&](std::string_view said) { summary += std::string(said) + ", "; };
  const UpsState ups = StateOf(reading);
  if (ups.outputSource) {
    const OutputSource source = ups.outputSource->source;
    if (source == OutputSource::kBattery || source == OutputSource::kBypass ||
        source == OutputSource::kNone) {
      say(WordOf(kOutputSources, source).said);
      // Output off is CRITICAL; battery or bypass is only WARNING.
      raise(source == OutputSource::kNone, true);
    }
  }
  if (ups.batteryStatus && (ups.batteryStatus->status == BatteryStatus::kLow ||
                            ups.batteryStatus->status == BatteryStatus::kDepleted)) {
    say(WordOf(kBatteryStatuses, ups.batteryStatus->status).said);
    raise(true, true);
  }
  // An unreported replace flag counts as no replacement.
  if (ups.replaceBattery().value_or(false)) {
    say("replace battery");
    raise(false, true);
  }
  summary += "runtime " + std::to_string(seconds / 60) + " min";
  if (capacity) summary += ", capacity " + std::to_string(*capacity) + "%";
  if (load) summary += ", load " + std::to_string(*load) + "%";

  // Performance data as the plugin guidelines write it: label=value[UOM];
  // warn;crit;min;max. "N:" ranges alert below N.
  const auto label = [](ReadingId id) { return std::string(Reading(id).perfLabel) + "="; };
  // With the defaults the warn and crit fields read "900:" and "300:", alerting below those
  // seconds; load's plain "80" and "90" alert above.
  std::string perf = label(ReadingId::RunTimeRemaining) +
                     ReadoutText(ReadingId::RunTimeRemaining, *runtime.amount) + "s;" +
                     std::to_string(limits.warningRuntimeMinutes * 60) + ":;" +
                     std::to_string(limits.criticalRuntimeMinutes * 60) + ":;0";
  if (capacity) {
    perf += " " + label(ReadingId::BatteryCapacity) + std::to_string(*capacity) + "%;" +
            std::to_string(limits.warningCapacity) + ":;" +
            std::to_string(limits.criticalCapacity) + ":;0;100";
  }
  if (load) {
    perf += " " + label(ReadingId::OutputLoad) + std::to_string(*load) + "%;" +
            std::to_string(limits.warningLoad) + ";" + std::to_string(limits.criticalLoad) +
            ";0;100";
  }
  // The other numbers, as the UPS gives them, without thresholds.
  for (const ReadingId id :
       {ReadingId::InputFrequency, ReadingId::InputVoltage, ReadingId::OutputVoltage,
        ReadingId::OutputCurrent, ReadingId::BatteryTemperature}) {
    // These carry no unit of measure and are left out when the reading has no value.
    if (const auto amount = reading.amount(id)) perf += " " + label(id) + ReadoutText(id, *amount);
  }
  result.state = state;
  // The summary always ends with the run time, so any state words come first, each followed by a
  // comma.
  result.line = prefix + StateName(state) + " - " + summary + " | " + perf;
  return result;
}

}  // namespace upsprobe
