// upsprobe-sim: a simulated UPS on UDP, for trying upsprobe without one.
#include <arpa/inet.h>
#include <getopt.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "config/config.h"
#include "sim/fleet.h"
#include "sim/known_ups.h"
#include "sim/simulated_ups.h"
#include "support/support.h"

namespace {

constexpr const char* kUsage =
    "Usage: upsprobe-sim [OPTION]...\n"
    "Answers SNMP for the objects upsprobe reads, like an APC UPS whose load,\n"
    "temperature and run time drift a little from one reading to the next:\n"
    "SNMPv1 and SNMPv2c to its community (GetRequest, GetNextRequest in OID\n"
    "order for walks, GetBulkRequest in v2c), and SNMPv3 to one user when one\n"
    "is given. Objects it does not have get noSuchName in SNMPv1 (as does a\n"
    "GetNext past the last), noSuchObject and endOfMibView in v2c and v3; a\n"
    "community other than its own gets no answer. Logs each request to\n"
    "standard error; Ctrl+C stops it.\n"
    "\n"
    "  -a, --address=IPV4   listen on this address (default 127.0.0.1)\n"
    "  -p, --port=PORT      listen on this UDP port (default 161; 0 picks a\n"
    "                       free port, which the first log line names)\n"
    "  -s, --seed=N         seed of the drift (default: random)\n"
    "      --fleet=CIDR     serve a UPS on every address of this range, at most a\n"
    "                       /16 (such as 127.20.0.0/22), each answering from its\n"
    "                       own address with its own name (ups-127-20-0-5), drift\n"
    "                       and SNMPv3 engine ID; instead of --address\n"
    "      --silent-every=K with --fleet, every K-th address of the range never\n"
    "                       answers (the K-th, 2K-th, ... counted from 1)\n"
    "      --delay=MS       answer each request MS milliseconds late (at most\n"
    "                       60000; default 0)\n"
    "      --snmpd-conf     print a Net-SNMP snmpd.conf that serves a UPS with\n"
    "                       fixed known values to the same community and SNMPv3\n"
    "                       user, and exit. With a v3 user its createUser line\n"
    "                       holds the passphrases: it goes to standard output\n"
    "                       only, for your own snmpd; keep it private.\n"
    "\n"
    "Who may ask:\n"
    "      --config=FILE    a configuration file in upsprobe-read's form (auths:)\n"
    "      --auth=NAME      with --config, the auths: entry to serve: a community\n"
    "                       (version 1 or 2) or an SNMPv3 user (version 3)\n"
    "      --v3-user=NAME   serve this SNMPv3 user, instead of --auth\n"
    "      --security-level=LEVEL  the user's level: noAuthNoPriv, authNoPriv or\n"
    "                       authPriv (default authPriv)\n"
    "      --auth-protocol=P  MD5, SHA, SHA224, SHA256, SHA384 or SHA512\n"
    "                       (default SHA)\n"
    "      --priv-protocol=P  DES or AES (default AES)\n"
    "      --no-community   answer SNMPv3 only, not SNMPv1 or v2c\n"
    "With --v3-user the passphrases come from the environment, never from the\n"
    "command line: UPSPROBE_SIM_AUTH_PASSPHRASE for authNoPriv and authPriv,\n"
    "UPSPROBE_SIM_PRIV_PASSPHRASE for authPriv (each at least 8 characters).\n"
    "The SNMPv3 engine is 80 00 1F 88 04 followed by \"sim@ADDRESS:PORT\" in\n"
    "text, its boots 1, its time the seconds since the start; requests more\n"
    "than 150 s off get a notInTimeWindow Report. Passphrases are never logged.\n"
    "\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Started as root, it gives up root once it listens, before it reads any\n"
    "request: for the user who ran sudo (SUDO_UID, SUDO_GID) when both name one\n"
    "other than root, else for nobody:nogroup, with no supplementary groups.\n"
    "Each log line shows at most 200 characters of what was asked and done,\n"
    "control characters as \\xNN; SNMPv3 lines name the user, its security\n"
    "level and the reason of any Report.\n"
    "\n"
    "Exit status: 0 when stopped by a signal, 1 when it cannot listen or give\n"
    "up root, 2 for wrong usage or credentials it cannot use.\n";

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return errno == 0 && *end == '\0' && value <= max;
}

int UsageError() {
  std::fputs("Try 'upsprobe-sim --help' for more information.\n", stderr);
  return 2;
}

// Whom root becomes: the user who ran sudo when SUDO_UID and SUDO_GID both
// name one other than root, else nobody and nogroup.
struct Account {
  uid_t uid;
  gid_t gid;
};
Account UnprivilegedAccount() {
  unsigned long long uid = 0;
  unsigned long long gid = 0;
  // 4294967295 is (uid_t)-1, which set*id calls read as "leave unchanged".
  if (ParseNumber(std::getenv("SUDO_UID"), 0xFFFFFFFE, uid) &&
      ParseNumber(std::getenv("SUDO_GID"), 0xFFFFFFFE, gid) && uid != 0 && gid != 0) {
    return {static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
  }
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

// Gives up root for `account` for good: no supplementary groups, every user
// and group id its own, and no way back. False when any of that fails.
bool GiveUpRoot(const Account& account) {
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

// A reply held back by --delay.
struct HeldReply {
  std::chrono::steady_clock::time_point due;
  sockaddr_in to;
  std::optional<in_addr> source;
  upsprobe::ber::Bytes reply;
};

// So that a flood cannot take all memory while replies wait.
constexpr std::size_t kMostHeldReplies = 4096;
constexpr std::size_t kMostHeldBytes = 16 * 1024 * 1024;

// Sends `reply` to `to`, from `source` when given (one socket answers for
// every address of a fleet, each reply from the address asked).
void SendReply(int fd, const sockaddr_in& to, const std::optional<in_addr>& source,
               const upsprobe::ber::Bytes& reply) {
  iovec data{const_cast<std::uint8_t*>(reply.data()), reply.size()};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
  if (source) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst = *source;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
  }
  ::sendmsg(fd, &message, MSG_DONTWAIT);
}

// Reads a protocol or level name as the configuration file writes it,
// without regard to case; Net-SNMP's "SHA-256" reads as "SHA256".
template <typename Enum>
std::optional<Enum> Named(std::string_view text,
                          std::initializer_list<std::pair<const char*, Enum>> names) {
  std::string folded;
  for (const char c : text) {
    if (c != '-') folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const auto& [name, value] : names) {
    std::string wanted = name;
    for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded == wanted) return value;
  }
  return std::nullopt;
}

// Takes a passphrase from the environment and wipes it there, so that it
// shows neither in /proc/PID/environ nor in children.
std::optional<std::string> TakePassphrase(const char* variable) {
  char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string passphrase = value;
  ::explicit_bzero(value, std::strlen(value));
  ::unsetenv(variable);
  return passphrase;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  bool addressGiven = false;
  unsigned long long port = 161;
  unsigned long long seed = std::random_device{}();
  std::optional<upsprobe::Ipv4Range> fleetRange;
  std::string fleetText;
  unsigned long long silentEvery = 0;
  unsigned long long delayMs = 0;
  bool snmpdConf = false;
  std::string configFile;
  std::string authName;
  std::string v3User;
  std::string levelText = "authPriv";
  std::string authProtocolText = "SHA";
  std::string privProtocolText = "AES";
  bool noCommunity = false;
  enum {
    kSnmpdConf = 256,
    kFleet,
    kSilentEvery,
    kDelay,
    kConfig,
    kAuth,
    kV3User,
    kSecurityLevel,
    kAuthProtocol,
    kPrivProtocol,
    kNoCommunity
  };
  const option options[] = {{"address", required_argument, nullptr, 'a'},
                            {"port", required_argument, nullptr, 'p'},
                            {"seed", required_argument, nullptr, 's'},
                            {"fleet", required_argument, nullptr, kFleet},
                            {"silent-every", required_argument, nullptr, kSilentEvery},
                            {"delay", required_argument, nullptr, kDelay},
                            {"snmpd-conf", no_argument, nullptr, kSnmpdConf},
                            {"config", required_argument, nullptr, kConfig},
                            {"auth", required_argument, nullptr, kAuth},
                            {"v3-user", required_argument, nullptr, kV3User},
                            {"security-level", required_argument, nullptr, kSecurityLevel},
                            {"auth-protocol", required_argument, nullptr, kAuthProtocol},
                            {"priv-protocol", required_argument, nullptr, kPrivProtocol},
                            {"no-community", no_argument, nullptr, kNoCommunity},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'},
                            {nullptr, 0, nullptr, 0}};
  for (;;) {
    const int opt = ::getopt_long(argc, argv, "a:p:s:hV", options, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'a':
        address = optarg;
        addressGiven = true;
        break;
      case 'p':
        if (!ParseNumber(optarg, 65535, port)) {
          std::fprintf(stderr, "upsprobe-sim: '%s' is not a port number\n", optarg);
          return UsageError();
        }
        break;
      case 's':
        if (!ParseNumber(optarg, ~0ull, seed)) {
          std::fprintf(stderr, "upsprobe-sim: '%s' is not a seed\n", optarg);
          return UsageError();
        }
        break;
      case kFleet: {
        std::string why;
        fleetRange = upsprobe::ParseFleetRange(optarg, &why);
        if (!fleetRange) {
          std::fprintf(stderr, "upsprobe-sim: fleet '%s': %s\n", optarg, why.c_str());
          return UsageError();
        }
        break;
      }
      case kSilentEvery:
        if (!ParseNumber(optarg, 0xFFFFFFFF, silentEvery) || silentEvery == 0) {
          std::fprintf(stderr, "upsprobe-sim: '%s' is not a count of addresses from 1\n", optarg);
          return UsageError();
        }
        break;
      case kDelay:
        if (!ParseNumber(optarg, 60000, delayMs)) {
          std::fprintf(stderr, "upsprobe-sim: '%s' is not a delay of 0 to 60000 ms\n", optarg);
          return UsageError();
        }
        break;
      case kSnmpdConf:
        snmpdConf = true;
        break;
      case kConfig:
        configFile = optarg;
        break;
      case kAuth:
        authName = optarg;
        break;
      case kV3User:
        v3User = optarg;
        break;
      case kSecurityLevel:
        levelText = optarg;
        break;
      case kAuthProtocol:
        authProtocolText = optarg;
        break;
      case kPrivProtocol:
        privProtocolText = optarg;
        break;
      case kNoCommunity:
        noCommunity = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("upsprobe-sim %s\n", upsprobe::GetVersionText().c_str());
        return 0;
      default:
        return UsageError();
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "upsprobe-sim: unexpected argument '%s'\n", argv[optind]);
    return UsageError();
  }
  if (fleetRange && addressGiven) {
    std::fputs("upsprobe-sim: --fleet and --address exclude each other\n", stderr);
    return UsageError();
  }
  if (!fleetRange && silentEvery != 0) {
    std::fputs("upsprobe-sim: --silent-every needs --fleet\n", stderr);
    return UsageError();
  }

  // Who may ask: the community, and the SNMPv3 user with its keys.
  auto access = std::make_shared<upsprobe::AgentAccess>();
  access->community = upsprobe::kCommunity;
  std::optional<upsprobe::Credentials> user;
  if (configFile.empty() != authName.empty()) {
    std::fputs("upsprobe-sim: --config and --auth go together\n", stderr);
    return UsageError();
  }
  if (!configFile.empty()) {
    auto config = upsprobe::LoadConfig(configFile);
    if (!config) {
      std::fprintf(stderr, "upsprobe-sim: %s\n", config.error.c_str());
      return 2;
    }
    const auto found = upsprobe::CredentialsFor(*config.value, "", authName);
    if (!found || *found.value == nullptr) {
      std::fprintf(stderr, "upsprobe-sim: %s\n", found.error.c_str());
      return 2;
    }
    const upsprobe::Credentials& entry = **found.value;
    if (entry.version == upsprobe::SnmpVersion::kV3) {
      if (!v3User.empty()) {
        std::fputs("upsprobe-sim: --v3-user and an SNMPv3 --auth exclude each other\n", stderr);
        return UsageError();
      }
      user.emplace();
      user->version = entry.version;
      user->username = entry.username;
      user->securityLevel = entry.securityLevel;
      user->authProtocol = entry.authProtocol;
      user->authPassword = entry.authPassword;
      user->privProtocol = entry.privProtocol;
      user->privPassword = entry.privPassword;
      user->contextName = entry.contextName;
    } else {
      access->community = entry.community;
    }
  } else if (!v3User.empty()) {
    using upsprobe::AuthProtocol;
    using upsprobe::PrivProtocol;
    using upsprobe::SecurityLevel;
    const auto level =
        Named<SecurityLevel>(levelText, {{"noAuthNoPriv", SecurityLevel::kNoAuthNoPriv},
                                         {"authNoPriv", SecurityLevel::kAuthNoPriv},
                                         {"authPriv", SecurityLevel::kAuthPriv}});
    const auto auth = Named<AuthProtocol>(authProtocolText, {{"MD5", AuthProtocol::kMd5},
                                                             {"SHA", AuthProtocol::kSha1},
                                                             {"SHA224", AuthProtocol::kSha224},
                                                             {"SHA256", AuthProtocol::kSha256},
                                                             {"SHA384", AuthProtocol::kSha384},
                                                             {"SHA512", AuthProtocol::kSha512}});
    const auto priv = Named<PrivProtocol>(
        privProtocolText, {{"DES", PrivProtocol::kDes}, {"AES", PrivProtocol::kAes128}});
    if (!level || !auth || !priv) {
      std::fprintf(stderr, "upsprobe-sim: '%s' is not %s\n",
                   (!level  ? levelText
                    : !auth ? authProtocolText
                            : privProtocolText)
                       .c_str(),
                   !level  ? "a security level (noAuthNoPriv, authNoPriv, authPriv)"
                   : !auth ? "an authentication protocol (MD5, SHA, SHA224, SHA256, SHA384, SHA512)"
                           : "a privacy protocol (DES, AES)");
      return UsageError();
    }
    user.emplace();
    user->version = upsprobe::SnmpVersion::kV3;
    user->username = v3User;
    user->securityLevel = *level;
    if (*level != SecurityLevel::kNoAuthNoPriv) {
      user->authProtocol = *auth;
      const auto passphrase = TakePassphrase("UPSPROBE_SIM_AUTH_PASSPHRASE");
      if (!passphrase) {
        std::fputs(
            "upsprobe-sim: a user of authNoPriv or authPriv needs its passphrase in "
            "UPSPROBE_SIM_AUTH_PASSPHRASE\n",
            stderr);
        return 2;
      }
      user->authPassword = *passphrase;
    }
    if (*level == SecurityLevel::kAuthPriv) {
      user->privProtocol = *priv;
      const auto passphrase = TakePassphrase("UPSPROBE_SIM_PRIV_PASSPHRASE");
      if (!passphrase) {
        std::fputs(
            "upsprobe-sim: a user of authPriv needs its privacy passphrase in "
            "UPSPROBE_SIM_PRIV_PASSPHRASE\n",
            stderr);
        return 2;
      }
      user->privPassword = *passphrase;
    }
  }
  if (user && user->username.size() > 32) {
    std::fputs("upsprobe-sim: an SNMPv3 user name has at most 32 characters\n", stderr);
    return 2;
  }
  if (noCommunity) {
    if (!user) {
      std::fputs("upsprobe-sim: --no-community needs an SNMPv3 user\n", stderr);
      return UsageError();
    }
    access->community.reset();
  }
  if (snmpdConf) {
    std::string config =
        upsprobe::NetSnmpConfig(upsprobe::KnownUpsObjects(), access->community.value_or(""));
    if (user) config += upsprobe::NetSnmpUsers({*user});
    std::fputs(config.c_str(), stdout);
    if (user) upsprobe::usm::WipePassphrases(*user);
    ::explicit_bzero(config.data(), config.size());
    return 0;
  }
  if (user) {
    upsprobe::usm::KeyFailure failure = upsprobe::usm::KeyFailure::kNone;
    auto master = upsprobe::usm::MasterKeys::Make(*user, &failure);
    upsprobe::usm::WipePassphrases(*user);
    // A cipher OpenSSL lacks (DES without its legacy provider) shows now,
    // not at the first request.
    if (master && master->priv != upsprobe::PrivProtocol::kNone &&
        !upsprobe::usm::LocalizedKeys::Make(*master, upsprobe::SimulatorEngineId(""), &failure)) {
      master.reset();
    }
    if (!master) {
      std::fprintf(stderr, "upsprobe-sim: cannot serve the SNMPv3 user: %s\n",
                   upsprobe::usm::KeyFailureText(failure));
      return 2;
    }
    access->user = std::make_shared<const upsprobe::usm::MasterKeys>(std::move(*master));
  }

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fleetRange) {
    // One socket for every address of the range; each request says which
    // address it was sent to.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    fleetText = upsprobe::Ipv4Text(fleetRange->first) + "/" +
                std::to_string(32 - std::countr_zero(fleetRange->size));
    address = fleetText;
  } else if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    std::fprintf(stderr, "upsprobe-sim: '%s' is not an IPv4 address\n", address.c_str());
    return UsageError();
  }
  const upsprobe::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  // A fleet is asked by many readers at once, each sending all its
  // requests together: room for thousands of them rather than a few hundred,
  // past the system's cap where root may set it, before giving root up.
  const int receiveBuffer = 8 << 20;
  if (socket &&
      ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer,
                   sizeof receiveBuffer) != 0) {
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  if (!socket ||
      (fleetRange && ::setsockopt(socket.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "upsprobe-sim: cannot listen on %s port %llu: %s\n", address.c_str(), port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t localSize = sizeof local;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localSize);
  // Never root while reading what the network sends.
  if (::geteuid() == 0) {
    const Account account = UnprivilegedAccount();
    if (!GiveUpRoot(account)) {
      std::fprintf(stderr, "upsprobe-sim: cannot give up root for uid %u gid %u: %s\n",
                   static_cast<unsigned>(account.uid), static_cast<unsigned>(account.gid),
                   errno != 0 ? std::strerror(errno) : "root is still within reach");
      return 1;
    }
  }

  // The stop signals are blocked except while waiting, so one that arrives
  // at any moment ends the wait at once instead of after the next request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t waitMask;
  ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  access->port = ntohs(local.sin_port);
  access->started = std::chrono::steady_clock::now();
  std::optional<upsprobe::SimulatedUps> ups;
  std::optional<upsprobe::SimulatedFleet> fleet;
  if (access->user) {
    const auto& keys = *access->user;
    std::fprintf(stderr, "upsprobe-sim: SNMPv3 user %s at %s%s\n",
                 upsprobe::LogText(keys.userName, 40).c_str(),
                 keys.level == upsprobe::SecurityLevel::kAuthPriv     ? "authPriv"
                 : keys.level == upsprobe::SecurityLevel::kAuthNoPriv ? "authNoPriv"
                                                                      : "noAuthNoPriv",
                 access->community ? "" : "; SNMPv1 and v2c are not answered");
  }
  if (fleetRange) {
    std::fprintf(stderr, "upsprobe-sim: serving on %s port %u (seed %llu, pid %d)\n",
                 fleetText.c_str(), ntohs(local.sin_port), seed, static_cast<int>(::getpid()));
    fleet.emplace(*fleetRange, seed, static_cast<std::uint32_t>(silentEvery), 1024, access);
  } else {
    std::fprintf(stderr, "upsprobe-sim: serving on %s port %u (seed %llu, pid %d)\n",
                 address.c_str(), ntohs(local.sin_port), seed, static_cast<int>(::getpid()));
    ups.emplace(seed, "upsprobe-sim", access,
                upsprobe::SimulatorEngineId(address + ":" + std::to_string(ntohs(local.sin_port))));
  }
  const auto delay = std::chrono::milliseconds(delayMs);
  std::deque<HeldReply> held;  // in the order they fall due, as the delay is fixed
  std::size_t heldBytes = 0;
  std::array<std::uint8_t, 65536> buffer{};
  while (stopRequested == 0) {
    const auto now = std::chrono::steady_clock::now();
    while (!held.empty() && held.front().due <= now) {
      const HeldReply& due = held.front();
      SendReply(socket.get(), due.to, due.source, due.reply);
      heldBytes -= due.reply.size();
      held.pop_front();
    }
    timespec untilDue{};
    if (!held.empty()) {
      const auto wait = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(held.front().due - now).count());
      untilDue.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      untilDue.tv_nsec = static_cast<long>(wait % 1'000'000'000);
    }
    pollfd wait{socket.get(), POLLIN, 0};
    if (::ppoll(&wait, 1, held.empty() ? nullptr : &untilDue, &waitMask) <= 0) continue;

    sockaddr_in from{};
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(socket.get(), &message, MSG_DONTWAIT);
    if (n < 0) continue;
    const upsprobe::ber::ByteView datagram{buffer.data(), static_cast<std::size_t>(n)};
    char peer[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);

    upsprobe::SimulatedUps::Answer answer;
    std::optional<in_addr> source;
    if (fleet) {
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
           header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(header), sizeof info);
          source = info.ipi_addr;  // where the request was sent
        }
      }
      if (!source) {
        std::fprintf(stderr, "%s:%u to ?: no answer: no destination address\n", peer,
                     ntohs(from.sin_port));
        continue;
      }
      answer = fleet->Handle(ntohl(source->s_addr), datagram);
      std::fprintf(stderr, "%s:%u to %s: %s\n", peer, ntohs(from.sin_port),
                   upsprobe::Ipv4Text(ntohl(source->s_addr)).c_str(), answer.log.c_str());
    } else {
      answer = ups->Handle(datagram);
      std::fprintf(stderr, "%s:%u %s\n", peer, ntohs(from.sin_port), answer.log.c_str());
    }
    if (!answer.reply) continue;
    if (delay.count() == 0) {
      SendReply(socket.get(), from, source, *answer.reply);
    } else if (held.size() < kMostHeldReplies &&
               heldBytes + answer.reply->size() <= kMostHeldBytes) {
      heldBytes += answer.reply->size();
      held.push_back(
          {std::chrono::steady_clock::now() + delay, from, source, std::move(*answer.reply)});
    } else {
      std::fprintf(stderr, "%s:%u reply dropped: too many replies waiting\n", peer,
                   ntohs(from.sin_port));
    }
  }
  std::fputs("upsprobe-sim: stopped\n", stderr);
  return 0;
}
