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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>

#include "base/unique_fd.h"
#include "sim/fleet.h"
#include "sim/known_ups.h"
#include "sim/simulated_ups.h"
#include "support/support.h"

namespace {

constexpr const char* kUsage =
    "Usage: upsprobe-sim [OPTION]...\n"
    "Answers SNMPv1 GetRequests, and GetNextRequests in OID order for walks,\n"
    "for the objects upsprobe reads, like an APC UPS whose load, temperature\n"
    "and run time drift a little from one reading to the next. Objects it does\n"
    "not have get noSuchName, as does a GetNext past the last; a community\n"
    "other than upsprobe's gets no answer. Logs each request to standard\n"
    "error; Ctrl+C stops it.\n"
    "\n"
    "  -a, --address=IPV4   listen on this address (default 127.0.0.1)\n"
    "  -p, --port=PORT      listen on this UDP port (default 161; 0 picks a\n"
    "                       free port, which the first log line names)\n"
    "  -s, --seed=N         seed of the drift (default: random)\n"
    "      --fleet=CIDR     serve a UPS on every address of this range, at most a\n"
    "                       /16 (such as 127.20.0.0/22), each answering from its\n"
    "                       own address with its own name (ups-127-20-0-5) and\n"
    "                       drift; instead of --address\n"
    "      --silent-every=K with --fleet, every K-th address of the range never\n"
    "                       answers (the K-th, 2K-th, ... counted from 1)\n"
    "      --delay=MS       answer each request MS milliseconds late (at most\n"
    "                       60000; default 0)\n"
    "      --snmpd-conf     print a Net-SNMP snmpd.conf that serves a UPS with\n"
    "                       fixed known values, and exit\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Started as root, it gives up root once it listens, before it reads any\n"
    "request: for the user who ran sudo (SUDO_UID, SUDO_GID) when both name one\n"
    "other than root, else for nobody:nogroup, with no supplementary groups.\n"
    "Each log line shows at most 200 characters of what was asked and done,\n"
    "control characters as \\xNN.\n"
    "\n"
    "Exit status: 0 when stopped by a signal, 1 when it cannot listen or give\n"
    "up root, 2 for wrong usage.\n";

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
  enum { kSnmpdConf = 256, kFleet, kSilentEvery, kDelay };
  const option options[] = {{"address", required_argument, nullptr, 'a'},
                            {"port", required_argument, nullptr, 'p'},
                            {"seed", required_argument, nullptr, 's'},
                            {"fleet", required_argument, nullptr, kFleet},
                            {"silent-every", required_argument, nullptr, kSilentEvery},
                            {"delay", required_argument, nullptr, kDelay},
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
  if (fleetRange && addressGiven) {
    std::fputs("upsprobe-sim: --fleet and --address exclude each other\n", stderr);
    return UsageError();
  }
  if (!fleetRange && silentEvery != 0) {
    std::fputs("upsprobe-sim: --silent-every needs --fleet\n", stderr);
    return UsageError();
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

  std::optional<upsprobe::SimulatedUps> ups;
  std::optional<upsprobe::SimulatedFleet> fleet;
  if (fleetRange) {
    std::fprintf(stderr, "upsprobe-sim: serving on %s port %u (seed %llu, pid %d)\n",
                 fleetText.c_str(), ntohs(local.sin_port), seed, static_cast<int>(::getpid()));
    fleet.emplace(*fleetRange, seed, static_cast<std::uint32_t>(silentEvery));
  } else {
    std::fprintf(stderr, "upsprobe-sim: serving on %s port %u (seed %llu, pid %d)\n",
                 address.c_str(), ntohs(local.sin_port), seed, static_cast<int>(::getpid()));
    ups.emplace(seed);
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
