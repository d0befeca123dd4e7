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
  const auto amount = reading.amount(ReadingId::RunTimeRemaining);
  if (!amount) return nullptr;
  return Json::parse(DecimalText(amount->units, amount->divisor));
}

Json SampleJson(const HostReading& reading, const ReadingRow& row, const Sample& sample) {
  Json out;
  out["name"] = row.name;
  if (reading.mib == Mib::kUpsMib && sample.object != row.name) out["object"] = sample.object;
  out["oid"] = sample.oid;
  if (sample.line > 0) out["line"] = sample.line;
  const Measured measured = Measure(sample);
  const bool numeric = row.id != ReadingId::SysName;
  if (!sample.asked || !sample.result.ok()) {
    out["text"] = nullptr;
    if (numeric) out["value"] = nullptr;
    out["unit"] = row.jsonUnit;
    out["error"] = sample.asked ? QueryErrorName(sample.result)
                                : std::string(ReasonOf(QueryError::kNotRead).name);
    return out;
  }
  const std::string& value = sample.result.value;
  const auto runtimeLine = row.id == ReadingId::RunTimeRemaining && reading.mib != Mib::kUpsMib
                               ? RuntimeLine(value)
                               : std::nullopt;
  // APC's run time as the run-time line shows it, after its label.
  out["text"] = runtimeLine ? JsonText(runtimeLine->substr(std::string_view(row.label).size()))
                            : JsonText(value);
  if (numeric) {
    out["value"] = measured.amount ? Json::parse(ReadoutText(row.id, *measured.amount)) : Json();
  }
  out["unit"] = row.jsonUnit;
  if (numeric && !measured.amount) out["error"] = ReasonOf(measured.leftOut).name;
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
    out["secondsOnBattery"] = Json::parse(DecimalText(*state.onBatteryTicks, 100));  // hundredths
  }
  if (state.lastTransferCauseValue) {
    const auto cause = TransferCauseOfApc(*state.lastTransferCauseValue);
    out["lastTransferCause"] = cause ? std::string(*cause) : std::string("other");
    out["lastTransferCauseValue"] = *state.lastTransferCauseValue;
  }
  if (state.alarmsPresent) out["alarmsPresent"] = *state.alarmsPresent;
  return out;
}

Json HostJson(const HostReading& reading) {
  Json out;
  out["host"] = JsonText(reading.host);
  out["time"] = IsoLocalTime(reading.time);
  out["mib"] = reading.mib ? Json(MibName(*reading.mib)) : Json();
  if (const auto kind = SysObjectIdOf(reading)) out["sysObjectID"] = JsonText(*kind);
  if (const auto maker = reading.manufacturer()) out["manufacturer"] = JsonText(*maker);
  if (const auto model = reading.model()) out["model"] = JsonText(*model);
  Json rows = Json::array();
  for (const ReadingRow& row : kReadings) {
    for (const Sample* sample : reading.all(row.id))
      rows.push_back(SampleJson(reading, row, *sample));
  }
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
