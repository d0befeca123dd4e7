#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "base/unique_fd.h"
#include "support/support.h"

namespace upsprobe {

namespace {

constexpr std::size_t kBlockSize = 2048;
// How long a save waits for another save into the same folder to finish
// with the shared name before it takes a unique name of its own. Any user
// who can read the folder can lock it, and must not stop a save for good.
constexpr auto kLockWait = std::chrono::seconds(2);

std::string ErrorText(int error) { return std::generic_category().message(error); }

SaveResult Failure(std::string why) { return {false, std::move(why)}; }

bool Exists(const std::string& fileName) {
  struct stat info {};
  return ::stat(fileName.c_str(), &info) == 0;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The folder part of a name, ending with "/", or the empty text.
std::string FolderOf(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

bool Append(const std::string& text, const std::string& fileName) {
  UniqueFd fd(::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return false;
  if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) return false;
  if (!fd.Close()) return false;
  return Exists(fileName);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// Why `target`, which `fileName` names or leads to, is not replaced.
std::string Refusal(const std::string& fileName, const std::string& target, mode_t mode) {
  std::string why = std::string(KindOf(mode)) + ", not a regular file";
  return target == fileName ? why : "leads to " + target + ", " + why;
}

// Follows `fileName` through symbolic links to the file a save replaces:
// a regular file or a name nothing has yet. Anything else would become a
// regular file, and is refused.
bool FindTarget(const std::string& fileName, std::string& target, std::string& why) {
  target = fileName;
  for (int hop = 0;; ++hop) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
      // A missing folder on the way is reported by the save itself.
      if (errno == ENOENT) return true;
      why = ErrorText(errno);
      return false;
    }
    if (S_ISREG(info.st_mode)) return true;
    if (!S_ISLNK(info.st_mode)) {
      why = Refusal(fileName, target, info.st_mode);
      return false;
    }
    if (hop == kMaxLinkHops) {
      why = ErrorText(ELOOP);
      return false;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof link) {
      why = n < 0 ? ErrorText(errno) : ErrorText(ENAMETOOLONG);
      return false;
    }
    const std::string next(link, static_cast<std::size_t>(n));
    target = next.front() == '/' ? next : FolderOf(target) + next;
  }
}

// Still a regular file or missing, just before the rename: someone may
// have put something else there since FindTarget looked.
bool StillReplaceable(int folder, const std::string& base, const std::string& target,
                      std::string& why) {
  struct stat info {};
  if (::fstatat(folder, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    why = ErrorText(errno);
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  why = S_ISLNK(info.st_mode) ? target + " became a symbolic link"
                              : Refusal(target, target, info.st_mode);
  return false;
}

// Keeps the permissions of the file being replaced.
void KeepMode(int fd, int folder, const std::string& base) {
  struct stat old {};
  if (::fstatat(folder, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(fd, old.st_mode & 07777);
  }
}

bool WriteAndSync(UniqueFd& fd, const std::string& text) {
  return WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
}

// A name in the folder for this save alone.
std::string UniqueName(const std::string& base) {
  static thread_local std::random_device random;
  return "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

// The folder's lock, held while the fixed name is in use: two saves at
// once would otherwise take each other's file. flock works on a folder
// opened read-only, and a killed holder releases it.
class FolderLock {
 public:
  explicit FolderLock(int folder) : folder_(folder) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
      if (::flock(folder_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      // Without such locks (some network file systems) nobody waits.
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
  }
  ~FolderLock() {
    if (held_) ::flock(folder_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int folder_;
  bool held_ = false;
};

enum class Outcome { Done, Failed, Unsupported };

// Writes the new content into a file without a name, names it and renames
// it over `base` in `folder`. A crash while the content is written leaves
// nothing behind. Under the folder's lock the name is always the same, so a
// crash in the instant between naming and renaming leaves at most that one
// file, which the next save replaces. Only when the lock is not to be had
// does the file get a unique name for that instant.
Outcome ReplaceThroughUnnamedFile(const std::string& text, int folder, const std::string& base,
                                  const std::string& target, std::string& why) {
  UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd) {
    // Kernels and file systems without unnamed files say so in these ways.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Outcome::Unsupported;
    why = ErrorText(errno);
    return Outcome::Failed;
  }
  KeepMode(fd.get(), folder, base);
  if (!WriteAndSync(fd, text)) {
    why = ErrorText(errno);
    return Outcome::Failed;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  const FolderLock lock(folder);
  std::string named;
  for (int attempt = 0;; ++attempt) {
    named = lock.held() ? "." + base + ".new" : UniqueName(base);
    if (::linkat(AT_FDCWD, self.c_str(), folder, named.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno == EEXIST && attempt < 100) {
      // Under the lock: left by a save that was cut short.
      if (lock.held()) ::unlinkat(folder, named.c_str(), 0);
      continue;
    }
    // Without /proc the unnamed file cannot be given a name.
    if (errno == ENOENT && attempt == 0) return Outcome::Unsupported;
    why = ErrorText(errno);
    return Outcome::Failed;
  }
  if (!StillReplaceable(folder, base, target, why)) {
    ::unlinkat(folder, named.c_str(), 0);
    return Outcome::Failed;
  }
  if (::renameat(folder, named.c_str(), folder, base.c_str()) != 0) {
    why = ErrorText(errno);
    ::unlinkat(folder, named.c_str(), 0);
    return Outcome::Failed;
  }
  if (!fd.Close()) {
    why = ErrorText(errno);
    return Outcome::Failed;
  }
  return Outcome::Done;
}

// Where unnamed files are not offered: a sibling file with a unique name,
// renamed over `base` in `folder`.
bool ReplaceThroughNamedFile(const std::string& text, int folder, const std::string& base,
                             const std::string& target, std::string& why) {
  std::string temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temporary = UniqueName(base);
    fd = UniqueFd(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    why = ErrorText(errno);
    return false;
  }
  KeepMode(fd.get(), folder, base);
  bool done = WriteAndSync(fd, text) && fd.Close();
  if (!done) why = ErrorText(errno);
  done = done && StillReplaceable(folder, base, target, why);
  if (done && ::renameat(folder, temporary.c_str(), folder, base.c_str()) != 0) {
    why = ErrorText(errno);
    done = false;
  }
  if (!done) ::unlinkat(folder, temporary.c_str(), 0);
  return done;
}

SaveResult Replace(const std::string& text, const std::string& fileName, ReplaceMethod method) {
  std::string target;
  std::string why;
  if (!FindTarget(fileName, target, why)) return Failure(why);
  if (text.empty()) {
    // Emptying a file removes it; a failed removal is not reported.
    ::unlink(target.c_str());
    return {true, {}};
  }
  const std::string folderName = FolderOf(target);
  const std::string base = target.substr(folderName.size());
  if (base.empty()) return Failure("names a folder");
  const UniqueFd folder(
      ::open(folderName.empty() ? "." : folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Failure(ErrorText(errno));

  Outcome outcome = Outcome::Unsupported;
  if (method == ReplaceMethod::kUnnamedFileFirst) {
    outcome = ReplaceThroughUnnamedFile(text, folder.get(), base, target, why);
  }
  if (outcome == Outcome::Unsupported) {
    outcome = ReplaceThroughNamedFile(text, folder.get(), base, target, why) ? Outcome::Done
                                                                             : Outcome::Failed;
  }
  if (outcome != Outcome::Done) return Failure(why);
  // Makes the rename durable; best effort, as some file systems cannot sync
  // a folder.
  ::fsync(folder.get());
  struct stat info {};
  if (::fstatat(folder.get(), base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure(ErrorText(errno));
  }
  return {true, {}};
}

}  // namespace

SaveResult ReplaceTextFile(const std::string& text, const std::string& fileName,
                           ReplaceMethod method) {
  try {
    if (fileName.empty() || fileName.find('\0') != std::string::npos) {
      return Failure("not a file name");
    }
    return Replace(text, fileName, method);
  } catch (...) {
    return Failure(ErrorText(ENOMEM));
  }
}

bool SaveTextFile(const std::string& text, const std::string& fileName, bool append) {
  if (!append) return ReplaceTextFile(text, fileName).ok;
  try {
    if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
    return text.empty() || Append(text, fileName);
  } catch (...) {
    return false;
  }
}

std::string LoadTextFile(const std::string& fileName, std::size_t maxBytes) {
  std::string result;
  try {
    if (fileName.find('\0') != std::string::npos) return result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return result;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
    char block[kBlockSize];
    while (result.size() < maxBytes) {
      const ssize_t n = ::read(fd.get(), block, std::min(sizeof block, maxBytes - result.size()));
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // keep what was read so far
      }
      if (n == 0) break;
      result.append(block, static_cast<std::size_t>(n));
    }
  } catch (...) {
    // Out of memory: what was read so far.
  }
  return result;
}

}  // namespace upsprobe
