// What real UPS network cards said, as tests/data/cards/ holds their
// answers (.snmprec, served by snmpsim to the community of the file's
// name), and what a reading of each must give: every value of the
// read-out's quantities in its JSON unit, by name and line, or why it has
// none. The facts come from walks of the real cards.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ups/catalogue.h"

namespace upsprobe::testing {

struct CardValue {
  const char* name;  // the quantity, as JSON names it
  unsigned line;     // 0: the UPS as a whole
  std::optional<double> value;
  const char* error = nullptr;  // why there is no value
};

struct Card {
  const char* community;  // its recording's name
  const char* mib;
  const char* manufacturer;  // nullptr: none said
  const char* model;         // nullptr: none said
  const char* outputSource;  // nullptr: none said
  const char* batteryStatus;
  std::vector<CardValue> values;
};

inline const std::vector<Card>& Cards() {
  static const std::vector<Card> cards = {
      // Eaton 9PX: one line each way, 0 degrees as its sensor says.
      {"eaton-9px",
       "ups-mib",
       "EATON",
       nullptr,
       "normal",
       "normal",
       {{"sysName", 0, std::nullopt},
        {"inputFrequency", 1, 50.1},
        {"inputVoltage", 1, 237},
        {"outputVoltage", 1, 230},
        {"outputLoad", 1, 35},
        {"outputCurrent", 1, 1.6},
        {"batteryTemperature", 0, 0},
        {"batteryCapacity", 0, 100},
        {"runTimeRemaining", 0, 24 * 60}}},
      // Generex CS141: three phases, on bypass.
      {"generex-cs141",
       "ups-mib",
       "Multimatic",
       "Upscale",
       "bypass",
       "normal",
       {{"sysName", 0, std::nullopt},
        {"inputFrequency", 1, 50},
        {"inputFrequency", 2, 50},
        {"inputFrequency", 3, 50},
        {"inputVoltage", 1, 233},
        {"inputVoltage", 2, 233},
        {"inputVoltage", 3, 235},
        {"outputVoltage", 1, 233},
        {"outputVoltage", 2, 233},
        {"outputVoltage", 3, 235},
        {"outputLoad", 1, 2},
        {"outputLoad", 2, 14},
        {"outputLoad", 3, 2},
        {"outputCurrent", 1, 0.3},
        {"outputCurrent", 2, 2.1},
        {"outputCurrent", 3, 0.2},
        {"batteryTemperature", 0, 25},
        {"batteryCapacity", 0, 100},
        {"runTimeRemaining", 0, 544 * 60}}},
      // Riello NetMan 204: one phase, zeros for lines 2 and 3.
      {"riello-netman-204",
       "ups-mib",
       "RPS SpA",
       nullptr,
       "normal",
       "normal",
       {{"sysName", 0, std::nullopt},
        {"inputFrequency", 1, 50.1},
        {"inputVoltage", 1, 242},
        {"outputVoltage", 1, 231},
        {"outputLoad", 1, 8},
        {"outputCurrent", 1, 1.1},
        {"batteryTemperature", 0, 37},
        {"batteryCapacity", 0, 100},
        {"runTimeRemaining", 0, 135 * 60}}},
      // Tripp Lite PowerAlert: no sysName, -273 degrees for no sensor, an
      // output source of "other".
      {"tripplite-poweralert",
       "ups-mib",
       nullptr,
       "SU3000LCD2UHV",
       "other",
       "normal",
       {{"sysName", 0, std::nullopt, "noSuchInstance"},
        {"inputFrequency", 1, 60},
        {"inputVoltage", 1, 210},
        {"outputVoltage", 1, 210},
        {"outputLoad", 1, 10},
        {"outputCurrent", 1, 1.4},
        {"batteryTemperature", 0, std::nullopt, "implausible-value"},
        {"batteryCapacity", 0, 100},
        {"runTimeRemaining", 0, 72 * 60}}},
      // Delta: voltages in tenths, NULL for the phases it lacks.
      {"delta-tenths",
       "ups-mib",
       nullptr,
       nullptr,
       "normal",
       "normal",
       {{"sysName", 0, std::nullopt},
        {"inputFrequency", 1, 50},
        {"inputVoltage", 1, 236},
        {"outputVoltage", 1, 230},
        {"outputLoad", 1, 8},
        {"outputCurrent", 1, 0},
        {"batteryTemperature", 0, 14},
        {"batteryCapacity", 0, 29},
        {"runTimeRemaining", 0, 338 * 60}}},
      // APC cards whose walks hold the run time and the state alone.
      {"apc-smart-ups-x-750",
       "apc",
       "APC",
       "Smart-UPS X 750",
       "normal",
       nullptr,
       {{"sysName", 0, std::nullopt, "noSuchInstance"},
        {"inputFrequency", 0, std::nullopt, "noSuchInstance"},
        {"inputVoltage", 0, std::nullopt, "noSuchInstance"},
        {"outputVoltage", 0, std::nullopt, "noSuchInstance"},
        {"outputLoad", 0, std::nullopt, "noSuchInstance"},
        {"outputCurrent", 0, std::nullopt, "noSuchInstance"},
        {"batteryTemperature", 0, std::nullopt, "noSuchInstance"},
        {"batteryCapacity", 0, std::nullopt, "noSuchInstance"},
        {"runTimeRemaining", 0, 16374}}},
      {"apc-smart-ups-1500",
       "apc",
       "APC",
       nullptr,
       "normal",
       nullptr,
       {{"sysName", 0, std::nullopt},
        {"inputFrequency", 0, std::nullopt, "noSuchInstance"},
        {"inputVoltage", 0, std::nullopt, "noSuchInstance"},
        {"outputVoltage", 0, std::nullopt, "noSuchInstance"},
        {"outputLoad", 0, std::nullopt, "noSuchInstance"},
        {"outputCurrent", 0, std::nullopt, "noSuchInstance"},
        {"batteryTemperature", 0, std::nullopt, "noSuchInstance"},
        {"batteryCapacity", 0, std::nullopt, "noSuchInstance"},
        {"runTimeRemaining", 0, 4560}}},
  };
  return cards;
}

// The recording a card's answers come from.
inline std::string CardRecording(const Card& card) {
  return std::string(UPSPROBE_CARDS_DIR) + "/" + card.community + ".snmprec";
}

inline std::vector<std::string> CardRecordings() {
  std::vector<std::string> files;
  for (const Card& card : Cards()) files.push_back(CardRecording(card));
  return files;
}

// The Prometheus samples a card's values make, without the host label:
// "metric" or "metric{line=\"N\"}" to the value in base units.
inline std::map<std::string, double> CardSeries(const Card& card) {
  std::map<std::string, double> series;
  for (const CardValue& value : card.values) {
    if (!value.value) continue;
    for (const ReadingRow& row : kObjects) {
      if (row.name != std::string_view(value.name) || row.metric == nullptr) continue;
      const double base = *value.value / (std::string_view(row.jsonUnit) == "%" ? 100.0 : 1.0);
      series[std::string(row.metric) +
             (value.line == 0 ? "" : "{line=\"" + std::to_string(value.line) + "\"}")] = base;
    }
  }
  return series;
}

// The samples of an exposition of one host, its host label taken out, as
// CardSeries names them; only those of the metrics CardSeries makes.
inline std::map<std::string, double> SamplesWithoutHost(const std::string& exposition) {
  std::map<std::string, double> samples;
  std::istringstream lines(exposition);
  const std::regex sample(R"re(^([a-z_]+)\{host="[^"]*"(?:,(line="[0-9]+"))?\} (\S+)$)re");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, sample)) continue;
    const bool quantity = std::any_of(kObjects.begin(), kObjects.end(), [&](const ReadingRow& row) {
      return row.metric != nullptr && match[1] == row.metric && row.id != ReadingId::OutputStatus &&
             row.id != ReadingId::BatteryStatus && row.id != ReadingId::ReplaceBattery &&
             row.id != ReadingId::TimeOnBattery;
    });
    if (!quantity) continue;
    const std::string key =
        match[1].str() + (match[2].matched ? "{" + match[2].str() + "}" : std::string());
    samples[key] = std::stod(match[3].str());
  }
  return samples;
}

}  // namespace upsprobe::testing
