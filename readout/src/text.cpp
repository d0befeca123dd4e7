#include "readout/readout.h"
#include "support/shown_text.h"

namespace upsprobe {

std::string DecimalText(std::int64_t value, std::int64_t divisor) {
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto d = static_cast<std::uint64_t>(divisor);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / d);
  std::uint64_t rest = magnitude % d;
  if (rest != 0) {
    std::string fraction;
    for (std::uint64_t place = d / 10; place > 0; place /= 10) {
      fraction += static_cast<char>('0' + rest / place);
      rest %= place;
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

std::string FormatText(const std::vector<HostReading>& readings) {
  std::string text;
  for (const HostReading& reading : readings) {
    if (readings.size() > 1) {
      if (&reading != &readings.front()) text += '\n';
      text += "==> " + ShownText(reading.host) + " <==\n";
    }
    for (const std::string& line : reading.lines) text += ShownText(line) + '\n';
    if (const auto state = StateLine(StateOf(reading))) text += *state + '\n';
  }
  return text;
}

}  // namespace upsprobe
