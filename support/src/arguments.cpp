#include <cerrno>
#include <cstdlib>

#include "support/support.h"

namespace upsprobe {

bool ParseDecimalArgument(const char* text, long low, long high, long& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

}  // namespace upsprobe
