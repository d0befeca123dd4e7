#include "sim/server.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "held_replies.h"
#include "net/descriptors.h"

namespace upsprobe {

namespace {

volatile sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

// Readers send all their requests together: room for thousands of them
// rather than a few hundred, past the system's cap where root may set it
// (before giving root up). A fleet shares it out among its addresses, each
// keeping at least a few hundred.
constexpr int kReceiveBuffer = 8 << 20;
constexpr int kLeastReceiveBuffer = 256 << 10;

// How often a free port is sought for a whole range before giving up: one
// free on the first address may be taken on another.
constexpr int kFreePortTries = 8;

struct Listener {
  UniqueFd fd;
  IpAddress address;
};

std::uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    return ntohs(v6.sin6_port);
  }
  sockaddr_in v4{};
  std::memcpy(&v4, &address, sizeof v4);
  return ntohs(v4.sin_port);
}

// "127.0.0.1:40000", "[::1]:40000": who sent a datagram, for the log.
std::string PeerText(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &from, sizeof v6);
    return "[" + IpAddressText(IpAddress(v6.sin6_addr)) + "]:" + std::to_string(PortOf(from));
  }
  sockaddr_in v4{};
  std::memcpy(&v4, &from, sizeof v4);
  return IpAddressText(IpAddress(v4.sin_addr)) + ":" + std::to_string(PortOf(from));
}

// A UDP socket bound to `address` and `port`; on failure none, with errno
// saying why.
UniqueFd BoundSocket(const IpAddress& address, std::uint16_t port, int receiveBuffer) {
  UniqueFd socket(::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return socket;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer,
                   sizeof receiveBuffer) != 0) {
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  const SocketAddress local(address, port);
  if (::bind(socket.get(), local.get(), local.size) != 0) {
    const int why = errno;
    socket.Close();
    errno = why;
  }
  return socket;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return PortOf(local);
}

std::string CannotBind(const IpAddress& address, std::uint16_t port, int why) {
  return IpAddressText(address) + " port " + std::to_string(port) + ": " + std::strerror(why);
}

void Fail(ListenError* error, ListenFailure failure, std::string text) {
  if (error != nullptr) *error = {failure, std::move(text)};
}

}  // namespace

struct StopSignals::Saved {
  sigset_t mask;
  struct sigaction interrupt;
  struct sigaction terminate;
};

// Blocked except while the server waits, so one that arrives at any moment
// ends the wait at once instead of after the next request.
StopSignals::StopSignals() : saved_(std::make_unique<Saved>()) {
  stopRequested = 0;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &stopSignals, &saved_->mask);
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, &saved_->interrupt);
  ::sigaction(SIGTERM, &stop, &saved_->terminate);
}

StopSignals::~StopSignals() {
  // The mask first: one still pending reaches the handler that expects it.
  ::sigprocmask(SIG_SETMASK, &saved_->mask, nullptr);
  ::sigaction(SIGINT, &saved_->interrupt, nullptr);
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
}

bool StopSignals::requested() const { return stopRequested != 0; }

struct SimServer::Sockets {
  std::vector<Listener> listeners;
  UniqueFd epoll;
  std::uint16_t port = 0;

  // Watches every listener; false with errno when it cannot.
  bool Watch() {
    epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return false;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listeners[i].fd.get(), &event) != 0) return false;
    }
    return true;
  }
};

SimServer::SimServer(std::unique_ptr<Sockets> sockets) : sockets_(std::move(sockets)) {}
SimServer::SimServer(SimServer&&) noexcept = default;
SimServer& SimServer::operator=(SimServer&&) noexcept = default;
SimServer::~SimServer() = default;

std::uint16_t SimServer::port() const { return sockets_->port; }

std::optional<SimServer> SimServer::Listen(const IpAddress& address, std::uint16_t port,
                                           ListenError* error) {
  auto sockets = std::make_unique<Sockets>();
  UniqueFd socket = BoundSocket(address, port, kReceiveBuffer);
  if (!socket) {
    Fail(error, ListenFailure::kCannotBind, CannotBind(address, port, errno));
    return std::nullopt;
  }
  sockets->port = BoundPort(socket.get());
  sockets->listeners.push_back({std::move(socket), address});
  if (!sockets->Watch()) {
    Fail(error, ListenFailure::kCannotBind, CannotBind(address, sockets->port, errno));
    return std::nullopt;
  }
  return SimServer(std::move(sockets));
}

std::optional<SimServer> SimServer::ListenOnRange(const Ipv4Range& range, std::uint16_t port,
                                                  ListenError* error) {
  const auto addressAt = [&](std::uint32_t offset) {
    in_addr v4{};
    v4.s_addr = htonl(range.first + offset);
    return IpAddress(v4);
  };
  RaiseDescriptorLimit();
  // One descriptor for each address and one to watch them all.
  if (const std::size_t budget = DescriptorBudget(); range.size >= budget) {
    Fail(error, ListenFailure::kTooManyAddresses,
         std::to_string(range.size) + " addresses take a descriptor each, but this process may " +
             "open only " + std::to_string(budget) + " more (see ulimit -n)");
    return std::nullopt;
  }
  const int receiveBuffer =
      std::max(kLeastReceiveBuffer, static_cast<int>(kReceiveBuffer / std::max(range.size, 1u)));
  for (int attempt = 0; attempt < kFreePortTries; ++attempt) {
    auto sockets = std::make_unique<Sockets>();
    sockets->listeners.reserve(range.size);
    sockets->port = port;
    bool retry = false;
    for (std::uint32_t offset = 0; offset < range.size; ++offset) {
      const IpAddress address = addressAt(offset);
      UniqueFd socket = BoundSocket(address, sockets->port, receiveBuffer);
      if (!socket) {
        const int why = errno;
        // The port the first address picked is taken on another: pick anew.
        if (port == 0 && why == EADDRINUSE && offset > 0 && attempt + 1 < kFreePortTries) {
          retry = true;
          break;
        }
        Fail(error, ListenFailure::kCannotBind, CannotBind(address, sockets->port, why));
        return std::nullopt;
      }
      if (offset == 0) sockets->port = BoundPort(socket.get());
      sockets->listeners.push_back({std::move(socket), address});
    }
    if (retry) continue;
    if (!sockets->Watch()) {
      Fail(error, ListenFailure::kCannotBind, CannotBind(addressAt(0), sockets->port, errno));
      return std::nullopt;
    }
    return SimServer(std::move(sockets));
  }
  return std::nullopt;  // not reached: the last attempt fails rather than retries
}

namespace {

// Reads datagrams from every listener until a stop signal; `answer` gives
// each one's reply, or none, and logs it.
template <typename Answer>
void Run(std::vector<Listener>& listeners, int epoll, std::chrono::milliseconds delay,
         const StopSignals& stop, Answer answer) {
  sigset_t waitMask;
  ::sigprocmask(SIG_BLOCK, nullptr, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  HeldReplies held(delay);
  std::array<epoll_event, 64> events{};
  std::vector<std::uint8_t> buffer(65536);
  while (!stop.requested()) {
    const auto now = HeldReplies::Clock::now();
    held.SendDue(now);
    const auto untilDue = held.UntilNext(now);
    const int timeout =
        untilDue ? static_cast<int>(std::min<std::int64_t>(untilDue->count(), INT_MAX)) : -1;
    const int ready =
        ::epoll_pwait(epoll, events.data(), static_cast<int>(events.size()), timeout, &waitMask);
    // Each ready socket gives one datagram a round, so none starves the rest.
    for (int i = 0; i < ready; ++i) {
      const Listener& listener = listeners[events[static_cast<std::size_t>(i)].data.u64];
      SocketAddress from;
      from.size = sizeof from.storage;
      const ssize_t n = ::recvfrom(listener.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from.storage), &from.size);
      if (n < 0) continue;
      const std::string peer = PeerText(from.storage);
      std::optional<ber::Bytes> reply =
          answer(listener, ber::ByteView{buffer.data(), static_cast<std::size_t>(n)}, peer);
      if (!reply) continue;
      if (delay.count() == 0) {
        SendDatagram(listener.fd.get(), from, *reply);
      } else if (!held.Hold(listener.fd.get(), from, std::move(*reply),
                            HeldReplies::Clock::now())) {
        std::fprintf(stderr, "%s reply dropped: too many replies waiting\n", peer.c_str());
      }
    }
  }
}

}  // namespace

void SimServer::Serve(SimulatedUps& ups, std::chrono::milliseconds delay, const StopSignals& stop) {
  Run(sockets_->listeners, sockets_->epoll.get(), delay, stop,
      [&](const Listener&, ber::ByteView datagram, const std::string& peer) {
        SimulatedUps::Answer answer = ups.Handle(datagram);
        std::fprintf(stderr, "%s %s\n", peer.c_str(), answer.log.c_str());
        return std::move(answer.reply);
      });
}

void SimServer::Serve(SimulatedFleet& fleet, std::chrono::milliseconds delay,
                      const StopSignals& stop) {
  Run(sockets_->listeners, sockets_->epoll.get(), delay, stop,
      [&](const Listener& listener, ber::ByteView datagram, const std::string& peer) {
        SimulatedUps::Answer answer = fleet.Handle(ntohl(listener.address.v4().s_addr), datagram);
        std::fprintf(stderr, "%s to %s: %s\n", peer.c_str(),
                     IpAddressText(listener.address).c_str(), answer.log.c_str());
        return std::move(answer.reply);
      });
}

}  // namespace upsprobe
