// Feeds arbitrary files to the credentials file's reader: whatever the
// file holds, it is read or refused with a message of one line that shows
// no secret, and never crashes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.h"

namespace {

// One file of this process's own, rewritten for each input; mode 0600 so
// that a secret in it is no reason to refuse it.
const std::string& FuzzFile() {
  static const std::string path = [] {
    char name[] = "/tmp/upsprobe-config-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = FuzzFile();
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  auto config = upsprobe::LoadConfig(path);
  if (!config) {
    if (config.error.empty() || config.error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  (void)upsprobe::CredentialsFor(*config.value, "ups-a.example.org", "");
  for (const auto& [name, credentials] : config.value->auths) {
    (void)upsprobe::CredentialsFor(*config.value, "", name);
  }
  return 0;
}
