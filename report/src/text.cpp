#include "report/report.h"

namespace upsprobe {

std::string ShownText(std::string_view octets) {
  // Valid UTF-8 is kept as it is; anything else is taken one octet per
  // code point (Latin-1), so that every octet stays visible.
  std::size_t i = 0;
  bool valid = true;
  while (valid && i < octets.size()) {
    const auto c = static_cast<unsigned char>(octets[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      point = c & 0x07;
    } else {
      valid = false;
      break;
    }
    if (octets.size() - i <= extra) {
      valid = false;
      break;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(octets[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    if ((extra == 2 && point < 0x800) || (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      valid = false;
    }
    i += extra + 1;
  }
  if (valid) return std::string(octets);
  std::string text;
  for (const char octet : octets) {
    const auto c = static_cast<unsigned char>(octet);
    if (c < 0x80) {
      text += octet;
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string FormatText(const std::vector<HostReading>& readings) {
  std::string text;
  for (const HostReading& reading : readings) {
    if (readings.size() > 1) {
      if (&reading != &readings.front()) text += '\n';
      text += "==> " + reading.host + " <==\n";
    }
    for (const std::string& line : reading.lines) text += line + '\n';
  }
  return text;
}

}  // namespace upsprobe
