/*
 * Performs one blocking SNMP get over IPv4 UDP. It resolves the host, encodes a get request with
 * the OID and community, sends it on a connected socket, and waits with poll until a reply comes
 * or the deadline passes. The reply is then decoded into a QueryResult. QuerySNMP wraps the
 * exchange so that anything thrown becomes a result, while QuerySNMPValue and GetSNMPValue narrow
 * it to the value text and fill in defaults. Each call opens and closes its own socket, and calls
 * share no state.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/unique_fd.h"
#include "engine/query.h"
#include "net/address.h"
#include "snmp/ber.h"

namespace upsprobe {

namespace {

// Lets a unique_ptr hand the getaddrinfo list back on every return path after a successful lookup.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// The host's IPv4 address: a dotted quad directly, anything else (the empty
// text too) through the system's resolver, first IPv4 answer.
std::optional<in_addr> ResolveIPv4(const std::string& host) {
  if (auto quad = DottedQuad(host)) return quad;
  // A name with a NUL in it would be looked up cut short.
  if (host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);
  // Takes the first IPv4 entry whose address is long enough to hold a sockaddr_in; entries that
  // fail either check are skipped, and if none is left the result is nullopt.
  for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
    if (info->ai_family == AF_INET && info->ai_addr != nullptr &&
        info->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in address{};
      std::memcpy(&address, info->ai_addr, sizeof address);
      return address.sin_addr;
    }
  }
  return std::nullopt;
}

// Every failure here comes back as a QueryResult; anything thrown is left for QuerySNMP to catch.
QueryResult Exchange(const tSNMPRec& request, std::uint16_t port,
                     std::chrono::milliseconds timeout) {
  const auto address = ResolveIPv4(request.Host);
  if (!address) return Failed(QueryError::kHostNotResolvable);
  const ber::Bytes datagram = ber::EncodeGetRequest(request.OID, request.Community);

  const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return Failed(QueryError::kSocketError, errno);
  // Connecting makes the kernel drop datagrams from any other address or
  // port, and report an ICMP port-unreachable as ECONNREFUSED.
  const SocketAddress peer(IpAddress(*address), port);
  if (::connect(socket.get(), peer.get(), peer.size) != 0) {
    return Failed(QueryError::kSocketError, errno);
  }
  ssize_t sent = -1;
  do {
    sent = ::send(socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A short send counts as a socket error with EMSGSIZE, because part of a datagram is not a whole
  // request.
  if (sent < 0 || static_cast<std::size_t>(sent) != datagram.size()) {
    if (sent < 0 && errno == ECONNREFUSED) return Failed(QueryError::kPortUnreachable);
    return Failed(QueryError::kSocketError, sent < 0 ? errno : EMSGSIZE);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::array<std::uint8_t, kSNMPReceiveBufferSize> buffer{};
  for (;;) {
    // The time left is rounded up, so 0.4 ms left waits 1 ms instead of polling with zero; at zero
    // or below the get times out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Failed(QueryError::kTimeout);
    pollfd wait{socket.get(), POLLIN, 0};
    // Each wait is capped at 60000 ms, and the loop works out the remainder again, so longer
    // timeouts still hold.
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return Failed(QueryError::kSocketError, errno);
    // Interrupted or empty waits go round again, and the deadline check above ends the loop.
    if (ready <= 0) continue;
    // MSG_TRUNC makes recv report the datagram's real length.
    const ssize_t received =
        ::recv(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (received < 0) {
      // A wake-up with nothing to read also waits again until the deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNREFUSED) return Failed(QueryError::kPortUnreachable);
      return Failed(QueryError::kSocketError, errno);
    }
    const auto length = static_cast<std::size_t>(received);
    // With MSG_TRUNC, a length beyond the buffer means the datagram was cut, so it is rejected
    // rather than decoded in part.
    if (length > buffer.size()) return Failed(QueryError::kReplyTooLong);
    if (length == 0) return Failed(QueryError::kMalformedReply);
    return ResultOfReply(ber::DecodeReply({buffer.data(), length}, request.OID));
  }
}

}  // namespace

// Whatever Exchange throws ends as a socket error carrying ENOMEM.
QueryResult QuerySNMP(const tSNMPRec& request, std::uint16_t port,
                      std::chrono::milliseconds timeout) {
  try {
    return Exchange(request, port, timeout);
  } catch (...) {
    // Out of memory is the only error that can come this far.
    return Failed(QueryError::kSocketError, ENOMEM);
  }
}

// Keeps only the result's value text; the error kind is dropped.
std::string QuerySNMPValue(const tSNMPRec& request, std::uint16_t port,
                           std::chrono::milliseconds timeout) {
  return QuerySNMP(request, port, timeout).value;
}

// Uses the default port and timeout.
std::string GetSNMPValue(const tSNMPRec& request) {
  return QuerySNMPValue(request, kSNMPPort, kSNMPTimeout);
}

}  // namespace upsprobe
