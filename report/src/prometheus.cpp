#include <cstdio>
#include <cstdlib>
#include <set>

#include "report/report.h"
#include "support/shown_text.h"

namespace upsprobe {

namespace {

// A label value: shown text in UTF-8 (control characters visible, octets
// that are not UTF-8 as "\xHH", so that two such hosts never share a
// label), with backslash and double quote escaped.
std::string LabelValue(std::string_view octets) {
  std::string out;
  for (const char c : ShownText(octets, "UTF-8", NotText::kHexEscaped)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Metric {
  const char* name;
  const char* help;
  ReadingId id;
  std::int64_t divisor;  // from the UPS's unit to the base unit
};

// Base units: hertz, volts, amperes, degrees Celsius, seconds, and ratios
// for percentages.
constexpr Metric kMetrics[] = {
    {"upsprobe_input_frequency_hertz", "Input frequency.", ReadingId::InputFrequency, 1},
    {"upsprobe_input_voltage_volts", "Input line voltage.", ReadingId::InputVoltage, 1},
    {"upsprobe_output_voltage_volts", "Output voltage.", ReadingId::OutputVoltage, 1},
    {"upsprobe_output_load_ratio", "Output load as a ratio of the UPS's capacity.",
     ReadingId::OutputLoad, 100},
    {"upsprobe_output_current_amperes", "Output current.", ReadingId::OutputCurrent, 1},
    {"upsprobe_battery_temperature_celsius", "Battery temperature.", ReadingId::BatteryTemperature,
     1},
    {"upsprobe_battery_capacity_ratio", "Remaining battery capacity as a ratio of full.",
     ReadingId::BatteryCapacity, 100},
    {"upsprobe_battery_runtime_seconds", "Remaining run time on battery.",
     ReadingId::RunTimeRemaining, 100},
};

void Family(std::string& out, const char* name, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " gauge\n";
}

std::string HostLabel(const HostReading& reading) {
  return "host=\"" + LabelValue(reading.host) + "\"";
}

}  // namespace

std::string FormatPrometheus(const std::vector<HostReading>& given) {
  // Two hosts with one label (a host named twice) would make two samples
  // with the same labels, which makes a scraper refuse the whole
  // exposition: the first reading stands.
  std::vector<HostReading> readings;
  std::set<std::string> seen;
  for (const HostReading& reading : given) {
    if (seen.insert(HostLabel(reading)).second) readings.push_back(reading);
  }
  std::string out;
  Family(out, "upsprobe_up", "Whether the UPS answered at all (1) or not (0).");
  for (const HostReading& reading : readings) {
    out += "upsprobe_up{" + HostLabel(reading) + "} " + (reading.answered() ? "1" : "0") + "\n";
  }
  Family(out, "upsprobe_info", "The UPS's system name, as a label.");
  for (const HostReading& reading : readings) {
    const auto& name = reading.row(ReadingId::SysName);
    if (!name.asked || !name.result.ok()) continue;
    out += "upsprobe_info{" + HostLabel(reading) + ",sysname=\"" + LabelValue(name.result.value) +
           "\"} 1\n";
  }
  for (const Metric& metric : kMetrics) {
    Family(out, metric.name, metric.help);
    for (const HostReading& reading : readings) {
      const std::optional<std::int64_t> value = reading.number(metric.id);
      if (!value) continue;  // no sample for a value that was not read
      out += std::string(metric.name) + "{" + HostLabel(reading) + "} " +
             DecimalText(*value, metric.divisor) + "\n";
    }
  }
  Family(out, "upsprobe_read_duration_seconds", "How long the reading of the UPS took.");
  for (const HostReading& reading : readings) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f",
                  std::chrono::duration<double>(reading.duration).count());
    out += "upsprobe_read_duration_seconds{" + HostLabel(reading) + "} " + seconds + "\n";
  }
  return out;
}

}  // namespace upsprobe
