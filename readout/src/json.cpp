#include <ctime>
#include <nlohmann/json.hpp>

#include "readout/readout.h"
#include "support/shown_text.h"
#include "ups/catalogue.h"

namespace upsprobe {

namespace {

using Json = nlohmann::ordered_json;

// ISO 8601 local time with the offset written "+01:00".
std::string IsoLocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  char text[64] = {};
  if (::localtime_r(&seconds, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
    return {};
  }
  const std::string_view iso = text;
  if (iso.size() < 5) return std::string(iso);
  // "+0100" -> "+01:00"
  return std::string(iso.substr(0, iso.size() - 2)) + ":" + std::string(iso.substr(iso.size() - 2));
}

// Octets as JSON text: UTF-8 where they are, else one code point per
// octet; the library escapes control characters.
std::string JsonText(std::string_view octets) { return DecodedText(octets, "UTF-8"); }

// The run time in seconds, hundredths kept: a whole number where it is one.
Json RuntimeSeconds(const HostReading& reading) {
  const auto ticks = reading.runtimeTicks();
  if (!ticks) return nullptr;
  return Json::parse(DecimalText(*ticks, Reading(ReadingId::RunTimeRemaining).divisor));
}

Json Number(std::optional<std::int64_t> value) {
  if (!value) return nullptr;
  return *value;
}

Json ReadingJson(const HostReading& reading, const ReadingRow& row) {
  const bool isRuntime = row.id == ReadingId::RunTimeRemaining;
  Json out;
  out["name"] = row.name;
  out["oid"] = row.oid;
  const auto& result = reading.row(row.id);
  if (!result.asked || !result.result.ok()) {
    out["text"] = nullptr;
    if (row.id != ReadingId::SysName) out["value"] = nullptr;
    out["unit"] = Reading(row.id).jsonUnit;
    out["error"] = result.asked ? QueryErrorName(result.result)
                                : std::string(ReasonOf(QueryError::kNotRead).name);
    return out;
  }
  const std::string& value = result.result.value;
  if (isRuntime) {
    // As the run-time line shows it, after its label.
    const auto line = RuntimeLine(value);
    out["text"] =
        line ? JsonText(line->substr(std::string_view(row.label).size())) : JsonText(value);
    out["value"] = RuntimeSeconds(reading);
    out["unit"] = Reading(row.id).jsonUnit;
    return out;
  }
  out["text"] = JsonText(value);
  if (row.id != ReadingId::SysName) out["value"] = Number(reading.number(row.id));
  out["unit"] = Reading(row.id).jsonUnit;
  return out;
}

// The state in the one vocabulary's words, the UPS's own numbers beside
// them; a part the UPS did not give is left out.
Json StateJson(const UpsState& state) {
  Json out = Json::object();
  if (state.outputSource) {
    out["outputSource"] = WordOf(kOutputSources, state.outputSource->source).word;
    out["outputSourceValue"] = state.outputSource->value;
  }
  if (state.batteryStatus) {
    out["batteryStatus"] = WordOf(kBatteryStatuses, state.batteryStatus->status).word;
    out["batteryStatusValue"] = state.batteryStatus->value;
  }
  if (const auto replace = state.replaceBattery()) {
    out["replaceBattery"] = *replace;
    out["replaceBatteryValue"] = *state.replaceBatteryValue;
  }
  if (state.onBatteryTicks) {
    out["secondsOnBattery"] =
        Json::parse(DecimalText(*state.onBatteryTicks, Reading(ReadingId::TimeOnBattery).divisor));
  }
  if (state.lastTransferCauseValue) {
    const auto cause = TransferCauseOfApc(*state.lastTransferCauseValue);
    out["lastTransferCause"] = cause ? std::string(*cause) : std::string("other");
    out["lastTransferCauseValue"] = *state.lastTransferCauseValue;
  }
  return out;
}

Json HostJson(const HostReading& reading) {
  Json out;
  out["host"] = JsonText(reading.host);
  out["time"] = IsoLocalTime(reading.time);
  Json rows = Json::array();
  for (const ReadingRow& row : kReadings) rows.push_back(ReadingJson(reading, row));
  out["readings"] = std::move(rows);
  out["runtimeSeconds"] = RuntimeSeconds(reading);
  if (const UpsState state = StateOf(reading); !state.empty()) out["state"] = StateJson(state);
  out["complete"] = reading.complete;
  out["durationSeconds"] = std::chrono::duration<double>(reading.duration).count();
  return out;
}

}  // namespace

std::string FormatJson(const std::vector<HostReading>& readings) {
  Json out;
  if (readings.size() == 1) {
    out = HostJson(readings.front());
  } else {
    out = Json::array();
    for (const HostReading& reading : readings) out.push_back(HostJson(reading));
  }
  // Every text went through JsonText, so it is UTF-8; control characters
  // are escaped by the library.
  return out.dump(2) + "\n";
}

}  // namespace upsprobe
