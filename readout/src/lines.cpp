#include "readout/lines.h"

#include <limits>

#include "base/decimal.h"

namespace upsprobe {

std::string ChooseText(bool condition, const std::string& whenTrue, const std::string& whenFalse) {
  return condition ? whenTrue : whenFalse;
}

std::string TimeLine(std::time_t now) {
  std::tm local{};
  char text[128] = {};
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%X", &local) == 0) {
    return "Time=";
  }
  return std::string("Time=") + text;
}

std::optional<std::int32_t> ParseTicks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // One sign, a plus sign too.
  if (value.starts_with('+')) {
    value.remove_prefix(1);
    if (value.starts_with('-')) return std::nullopt;
  }
  return ParseDecimal<std::int32_t>(value);
}

std::optional<std::string> RuntimeLine(std::string_view value) {
  const auto ticks = ParseTicks(value);
  if (!ticks) return std::nullopt;
  // Hundredths to whole seconds; all divisions truncate toward zero.
  const std::int32_t seconds = *ticks / 100;
  const std::int32_t hours = seconds / 3600;
  const std::int32_t rest = seconds - hours * 3600;
  const std::int32_t minutes = rest / 60;
  const std::int32_t secs = rest - minutes * 60;
  return "Runtime=" + std::to_string(hours) + " hour " + " " + std::to_string(minutes) + " min " +
         " " + std::to_string(secs) + " sec";
}

std::string ReadoutLine(const ReadingRow& row, const std::string& value) {
  return row.label + value + ChooseText(value.empty(), "", row.unit);
}

std::vector<std::string> ReadoutLines(std::time_t now, const std::vector<std::string>& values) {
  std::vector<std::string> lines{TimeLine(now)};
  for (std::size_t row = 0; row + 1 < kReadings.size() && row < values.size(); ++row) {
    lines.push_back(ReadoutLine(kReadings[row], values[row]));
  }
  if (values.size() >= kReadings.size()) {
    if (const auto runtime = RuntimeLine(values[kReadings.size() - 1])) lines.push_back(*runtime);
  }
  return lines;
}

}  // namespace upsprobe
