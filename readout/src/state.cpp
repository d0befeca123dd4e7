#include "readout/readout.h"

namespace upsprobe {

namespace {

// "2 min 5 sec", "1 hour 0 min 3 sec", "7 sec": the read-out's words.
std::string Duration(std::int64_t seconds) {
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds % 3600 / 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + " hour ";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + " min ";
  return text + std::to_string(seconds % 60) + " sec";
}

}  // namespace

std::optional<bool> UpsState::replaceBattery() const {
  if (!replaceBatteryValue) return std::nullopt;
  return *replaceBatteryValue == kApcBatteryNeedsReplacing;
}

bool UpsState::empty() const {
  return !outputSource && !batteryStatus && !replaceBatteryValue && !onBatteryTicks &&
         !lastTransferCauseValue && !alarmsPresent;
}

UpsState StateOf(const HostReading& reading) {
  UpsState state;
  const bool upsMib = reading.mib == Mib::kUpsMib;
  if (const auto value = reading.number(ReadingId::OutputStatus)) {
    const OutputSource source =
        upsMib ? SourceOfUpsMib(*value).value_or(OutputSource::kOther) : SourceOfApc(*value);
    state.outputSource = UpsState::Source{source, *value};
  }
  if (const auto value = reading.number(ReadingId::BatteryStatus)) {
    const BatteryStatus status =
        upsMib ? BatteryStatusOfUpsMib(*value).value_or(BatteryStatus::kUnknown)
               : BatteryStatusOfApc(*value);
    state.batteryStatus = UpsState::Battery{status, *value};
  }
  state.replaceBatteryValue = reading.number(ReadingId::ReplaceBattery);
  if (const auto seconds = reading.amount(ReadingId::TimeOnBattery)) {
    state.onBatteryTicks = seconds->units * 100 / seconds->divisor;
  }
  state.lastTransferCauseValue = reading.number(ReadingId::LastTransferCause);
  if (const Sample* alarms = reading.object(UpsMibId::AlarmsPresent)) {
    const auto count = Measure(*alarms).amount;
    if (count && count->units >= 0) state.alarmsPresent = count->units;
  }
  return state;
}

std::optional<std::string> StateLine(const UpsState& state) {
  std::vector<std::string> parts;
  if (state.outputSource) {
    std::string said(WordOf(kOutputSources, state.outputSource->source).said);
    if (state.outputSource->source == OutputSource::kBattery && state.onBatteryTicks) {
      said += " for " + Duration(*state.onBatteryTicks / 100);
    }
    parts.push_back(std::move(said));
  }
  if (state.batteryStatus && state.batteryStatus->status != BatteryStatus::kNormal &&
      state.batteryStatus->status != BatteryStatus::kUnknown) {
    parts.emplace_back(WordOf(kBatteryStatuses, state.batteryStatus->status).said);
  }
  if (state.replaceBattery().value_or(false)) parts.emplace_back("replace battery");
  if (state.alarmsPresent.value_or(0) > 0) {
    parts.push_back(std::to_string(*state.alarmsPresent) +
                    (*state.alarmsPresent == 1 ? " alarm" : " alarms"));
  }
  if (parts.empty()) return std::nullopt;
  std::string line = "State=";
  for (const std::string& part : parts) line += (&part == &parts.front() ? "" : ", ") + part;
  return line;
}

}  // namespace upsprobe
