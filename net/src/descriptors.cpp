#include "net/descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

namespace upsprobe {

namespace {

// Descriptors left for the rest of the program: standard streams, the
// output file, the resolver, a library's own.
constexpr std::size_t kDescriptorMargin = 32;

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t OpenDescriptors() {
  // The entries of /proc/self/fd, less the one reading it.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++entries;
  }
  ::closedir(dir);
  return entries > 0 ? entries - 1 : 0;
}

std::size_t DescriptorBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const std::size_t soft =
      limit.rlim_cur == RLIM_INFINITY
          ? std::size_t{1} << 20
          : static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20));
  const std::size_t open = OpenDescriptors();
  const std::size_t used = (open > 0 ? open : soft / 2) + kDescriptorMargin;
  return soft > used ? soft - used : 1;
}

}  // namespace upsprobe
