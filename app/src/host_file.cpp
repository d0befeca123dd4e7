/*
 * Decides where the remembered UPS address lives and writes it there. HostFilePath takes the
 * program's folder when it is not under a system top-level folder and the user may write it, else
 * the user's configuration folder plus "upsprobe/"; SaveHostFile then makes any missing folders on
 * that path and hands the write to SaveTextFile. An empty path from HostFilePath makes every later
 * save return false, so the address is not remembered.
 */
#include "host_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "frmmain.h"
#include "support/support.h"

namespace upsprobe {

namespace {

// Unset and empty environment values count alike, so the lookup moves on to the next source.
bool Usable(const char* value) { return value != nullptr && value[0] != '\0'; }

// $XDG_CONFIG_HOME, or ~/.config: the XDG base directory rules ignore a
// relative XDG_CONFIG_HOME.
std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (Usable(xdg) && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); Usable(home)) return std::string(home) + "/.config";
  // With HOME unset or empty, the password database's home folder is used; with neither, the
  // result is empty and the address is not remembered.
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && Usable(entry->pw_dir)) {
    return std::string(entry->pw_dir) + "/.config";
  }
  return {};
}

// Creates `folder` and any missing folder above it, each mode 0700.
bool MakeFolders(const std::string& folder) {
  // Each slash after the first character ends one prefix, so "/home/u/.config/upsprobe" makes
  // "/home", "/home/u", "/home/u/.config", then the whole path on the npos pass. EEXIST counts as
  // success, so parents that already exist pass.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back when a plain file has that name, so the last step checks that the
  // folder really is one.
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool IsSystemFolder(const std::string& folder) {
  static constexpr std::array<std::string_view, 10> kSystemFolders = {
      "usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "opt", "etc", "var"};
  if (folder.empty() || folder.front() != '/') return false;
  const std::string_view path(folder);
  // The first path component alone is compared: "/usr/local/bin/" gives "usr", "/usr" with no
  // later slash gives "usr" too, and "/usrx/" matches nothing.
  const std::string_view first = path.substr(1, path.find('/', 1) - 1);
  for (const std::string_view system : kSystemFolders) {
    if (first == system) return true;
  }
  return false;
}

std::string HostFilePath(const std::string& programFolder) {
  // The system-folder test comes before access, because access can report a folder writable for
  // root.
  if (!programFolder.empty() && !IsSystemFolder(programFolder) &&
      ::access(programFolder.c_str(), W_OK) == 0) {
    // programFolder ends with "/", so the name is appended directly.
    return programFolder + kHostFileName;
  }
  const std::string config = UserConfigFolder();
  if (config.empty()) return {};
  return config + "/upsprobe/" + kHostFileName;
}

bool SaveHostFile(const std::string& address, const std::string& hostFile) {
  if (hostFile.empty()) return false;
  const std::string folder = hostFile.substr(0, hostFile.rfind('/'));
  // Folders are made only for a non-empty address, so clearing the address never creates them.
  if (!address.empty() && !folder.empty() && !MakeFolders(folder)) return false;
  return SaveTextFile(address, hostFile, false);
}

}  // namespace upsprobe
