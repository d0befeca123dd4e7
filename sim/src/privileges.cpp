#include "sim/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/decimal.h"

namespace upsprobe {

namespace {

struct Account {
  uid_t uid;
  gid_t gid;
};

// A user or group id from the environment, never root; 4294967295 is
// (uid_t)-1, which the set*id calls read as "leave unchanged".
std::optional<unsigned> IdFrom(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  return ParseDecimal<unsigned>(text, 1, 0xFFFFFFFE);
}

// Whom root becomes.
Account UnprivilegedAccount() {
  const auto uid = IdFrom("SUDO_UID");
  const auto gid = IdFrom("SUDO_GID");
  if (uid && gid) return {static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
  // Debian's numbers, for a system that lacks the names.
  Account nobody{65534, 65534};
  if (const passwd* user = ::getpwnam("nobody"); user != nullptr && user->pw_uid != 0) {
    nobody.uid = user->pw_uid;
    if (user->pw_gid != 0) nobody.gid = user->pw_gid;
  }
  if (const group* nogroup = ::getgrnam("nogroup"); nogroup != nullptr && nogroup->gr_gid != 0) {
    nobody.gid = nogroup->gr_gid;
  }
  return nobody;
}

// Every user and group id `account`'s, no supplementary groups, and root
// out of reach.
bool Become(const Account& account) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(account.gid, account.gid, account.gid) != 0 ||
      ::setresuid(account.uid, account.uid, account.uid) != 0) {
    return false;
  }
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return false;
  errno = 0;
  return ruid != 0 && euid != 0 && suid != 0 && rgid != 0 && egid != 0 && sgid != 0 &&
         ::getgroups(0, nullptr) == 0 && ::setuid(0) != 0 && ::setgid(0) != 0;
}

}  // namespace

bool GiveUpRoot(std::string* error) {
  if (::geteuid() != 0) return true;
  const Account account = UnprivilegedAccount();
  if (Become(account)) return true;
  if (error != nullptr) {
    *error = "cannot give up root for uid " + std::to_string(account.uid) + " gid " +
             std::to_string(account.gid) + ": " +
             (errno != 0 ? std::strerror(errno) : "root is still within reach");
  }
  return false;
}

}  // namespace upsprobe
