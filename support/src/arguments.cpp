#include <getopt.h>

#include <string>

#include "base/decimal.h"
#include "support/shown_text.h"
#include "support/support.h"

namespace upsprobe {

bool ParseDecimalArgument(const char* text, long low, long high, long& value) {
  // A command line's number has no sign: "-1" is never a value.
  if (text == nullptr || *text == '-') return false;
  const auto parsed = ParseDecimal<long>(text, low, high);
  if (!parsed) return false;
  value = *parsed;
  return true;
}

std::string OptionValueError(std::string_view option, std::string_view value,
                             std::string_view problem) {
  return std::string(option) + ": '" + ShownText(value) + "' " + std::string(problem);
}

std::string NotANumberFrom(long low, long high) {
  return "is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

const char* LongOptionName(const ::option* options, int opt) {
  for (; options->name != nullptr; ++options) {
    if (options->val == opt) return options->name;
  }
  return "?";
}

}  // namespace upsprobe
