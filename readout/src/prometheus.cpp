#include <cstdio>
#include <cstdlib>
#include <set>

#include "readout/readout.h"
#include "support/shown_text.h"
#include "ups/catalogue.h"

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

void Family(std::string& out, const char* name, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " gauge\n";
}

std::string HostLabel(const HostReading& reading) {
  return "host=\"" + LabelValue(reading.host) + "\"";
}

// A line of a table (the UPS-MIB's input and output lines) is a `line`
// label; a value of the UPS as a whole has none.
std::string LineLabel(const Sample& sample) {
  return sample.line == 0 ? "" : ",line=\"" + std::to_string(sample.line) + "\"";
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
  Family(out, "upsprobe_info",
         "What the UPS is: the MIB read, its maker, model and system name, as labels.");
  for (const HostReading& reading : readings) {
    if (!reading.answered()) continue;
    std::string labels = HostLabel(reading);
    const auto label = [&](const char* name, const std::optional<std::string>& value) {
      if (value) labels += std::string(",") + name + "=\"" + LabelValue(*value) + "\"";
    };
    // In name order, as Prometheus shows them.
    label("manufacturer", reading.manufacturer());
    label("mib", reading.mib ? std::optional<std::string>(MibName(*reading.mib)) : std::nullopt);
    label("model", reading.model());
    const Sample& name = reading.row(ReadingId::SysName);
    label("sysname",
          name.asked && name.result.ok() ? std::optional(name.result.value) : std::nullopt);
    out += "upsprobe_info{" + labels + "} 1\n";
  }
  // The state: an enumeration as one series per word, 1 for the current
  // one (Prometheus's way with an enum); nothing for a UPS that gave none.
  const auto enumeration = [&](const ReadingRow& row, const char* label, auto words, auto current) {
    Family(out, row.metric, row.help);
    for (const HostReading& reading : readings) {
      const auto value = current(StateOf(reading));
      if (!value) continue;
      for (const auto& word : words) {
        out += std::string(row.metric) + "{" + HostLabel(reading) + "," + label + "=\"" +
               std::string(word.word) + "\"} " + (word.value == *value ? "1" : "0") + "\n";
      }
    }
  };
  for (const ReadingRow& metric : kObjects) {
    if (metric.metric == nullptr) continue;
    if (metric.id == ReadingId::OutputStatus) {
      enumeration(metric, "source", kOutputSources, [](const UpsState& state) {
        return state.outputSource ? std::optional(state.outputSource->source) : std::nullopt;
      });
      continue;
    }
    if (metric.id == ReadingId::BatteryStatus) {
      enumeration(metric, "status", kBatteryStatuses, [](const UpsState& state) {
        return state.batteryStatus ? std::optional(state.batteryStatus->status) : std::nullopt;
      });
      continue;
    }
    if (metric.id == ReadingId::ReplaceBattery) {
      Family(out, metric.metric, metric.help);
      for (const HostReading& reading : readings) {
        const auto replace = StateOf(reading).replaceBattery();
        if (!replace) continue;
        out += std::string(metric.metric) + "{" + HostLabel(reading) + "} " +
               (*replace ? "1" : "0") + "\n";
      }
      continue;
    }
    Family(out, metric.metric, metric.help);
    for (const HostReading& reading : readings) {
      for (const Sample* sample : reading.all(metric.id)) {
        const auto amount = Measure(*sample).amount;
        if (!amount) continue;  // no sample for a value that was not read
        out += std::string(metric.metric) + "{" + HostLabel(reading) + LineLabel(*sample) + "} " +
               DecimalText(amount->units, amount->divisor) + "\n";
      }
    }
  }
  Family(out, kAlarmsMetric, kAlarmsHelp);
  for (const HostReading& reading : readings) {
    if (const auto alarms = StateOf(reading).alarmsPresent) {
      out += std::string(kAlarmsMetric) + "{" + HostLabel(reading) + "} " +
             std::to_string(*alarms) + "\n";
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
