// upsprobe-sim: a simulated UPS on UDP, for trying upsprobe without one.
#include <arpa/inet.h>
#include <getopt.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/unique_fd.h"
#include "sim/known_ups.h"
#include "sim/simulated_ups.h"
#include "support/support.h"

namespace {

constexpr const char* kUsage =
    "Usage: upsprobe-sim [OPTION]...\n"
    "Answers SNMPv1 GetRequests for the objects upsprobe reads, like an APC UPS\n"
    "whose load, temperature and run time drift a little from one reading to\n"
    "the next. Objects it does not have get noSuchName; a community other\n"
    "than upsprobe's gets no answer. Logs each request to standard error;\n"
    "Ctrl+C stops it.\n"
    "\n"
    "  -a, --address=IPV4   listen on this address (default 127.0.0.1)\n"
    "  -p, --port=PORT      listen on this UDP port (default 161; 0 picks a\n"
    "                       free port, which the first log line names)\n"
    "  -s, --seed=N         seed of the drift (default: random)\n"
    "      --snmpd-conf     print a Net-SNMP snmpd.conf that serves a UPS with\n"
    "                       fixed known values, and exit\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Started as root through sudo, it gives up root for the invoking user\n"
    "(SUDO_UID, SUDO_GID) once it listens, before it reads any request.\n"
    "\n"
    "Exit status: 0 when stopped by a signal, 1 when it cannot listen,\n"
    "2 for wrong usage.\n";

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

// Where sudo started it as root, becomes the user who ran sudo. Returns
// false when that user cannot be taken on.
bool DropToSudoUser() {
  if (::geteuid() != 0) return true;
  const char* uidText = std::getenv("SUDO_UID");
  const char* gidText = std::getenv("SUDO_GID");
  unsigned long long uid = 0;
  unsigned long long gid = 0;
  if (!ParseNumber(uidText, 0xFFFFFFFE, uid) || !ParseNumber(gidText, 0xFFFFFFFE, gid) ||
      uid == 0) {
    return true;  // not started through sudo by another user: stays as it is
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
      ::setuid(static_cast<uid_t>(uid)) != 0) {
    return false;
  }
  // Root must be out of reach for good.
  return ::setuid(0) != 0 && ::geteuid() == static_cast<uid_t>(uid);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  unsigned long long port = 161;
  unsigned long long seed = std::random_device{}();
  enum { kSnmpdConf = 256 };
  const option options[] = {{"address", required_argument, nullptr, 'a'},
                            {"port", required_argument, nullptr, 'p'},
                            {"seed", required_argument, nullptr, 's'},
                            {"snmpd-conf", no_argument, nullptr, kSnmpdConf},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'},
                            {nullptr, 0, nullptr, 0}};
  for (;;) {
    const int opt = ::getopt_long(argc, argv, "a:p:s:hV", options, nullptr);
    if (opt == -1) break;
    switch (opt) {
      case 'a':
        address = optarg;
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
      case kSnmpdConf: {
        const std::string config = upsprobe::NetSnmpConfig(upsprobe::KnownUpsObjects());
        std::fputs(config.c_str(), stdout);
        return 0;
      }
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

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    std::fprintf(stderr, "upsprobe-sim: '%s' is not an IPv4 address\n", address.c_str());
    return UsageError();
  }
  const upsprobe::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "upsprobe-sim: cannot listen on %s port %llu: %s\n", address.c_str(), port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t localSize = sizeof local;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localSize);
  if (!DropToSudoUser()) {
    std::fprintf(stderr, "upsprobe-sim: cannot give up root for user %s: %s\n",
                 std::getenv("SUDO_UID"), std::strerror(errno));
    return 1;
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

  std::fprintf(stderr, "upsprobe-sim: serving on %s port %u (seed %llu, pid %d)\n", address.c_str(),
               ntohs(local.sin_port), seed, static_cast<int>(::getpid()));
  upsprobe::SimulatedUps ups(seed);
  std::array<std::uint8_t, 65536> buffer{};
  while (stopRequested == 0) {
    pollfd wait{socket.get(), POLLIN, 0};
    if (::ppoll(&wait, 1, nullptr, &waitMask) <= 0) continue;
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) continue;
    const auto answer = ups.Handle({buffer.data(), static_cast<std::size_t>(n)});
    char peer[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    std::fprintf(stderr, "%s:%u %s\n", peer, ntohs(from.sin_port), answer.log.c_str());
    if (answer.reply) {
      ::sendto(socket.get(), answer.reply->data(), answer.reply->size(), 0,
               reinterpret_cast<const sockaddr*>(&from), fromSize);
    }
  }
  std::fputs("upsprobe-sim: stopped\n", stderr);
  return 0;
}
