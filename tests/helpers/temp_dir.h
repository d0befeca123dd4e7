// A folder of a test's own under the system's temporary folder, and
// reading back what was written there.
#pragma once

#include <string>

namespace upsprobe::testing {

// Made fresh with a random name; removed with everything in it when
// destroyed, even where a test took its permissions away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole of the file at `path`; the empty text when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace upsprobe::testing
