// Decimal numbers in text: the one parser every option, header, file and
// reply value goes through.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace upsprobe {

// `text` as a decimal integer of type T: an optional minus sign (for signed
// T only), then digits and nothing else, within T's range and [low, high].
// No blanks, no plus sign, no base prefix.
template <std::integral T>
inline std::optional<T> ParseDecimal(std::string_view text, T low = std::numeric_limits<T>::min(),
                                     T high = std::numeric_limits<T>::max()) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  if constexpr (std::unsigned_integral<T>) {
    if (text.front() == '-') return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace upsprobe
