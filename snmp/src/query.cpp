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
#include "snmp/ber.h"
#include "snmp/snmp.h"
#include "src/ipv4.h"

namespace upsprobe {

std::optional<in_addr> DottedQuad(const std::string& text) {
  std::uint32_t address = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  if (pos != text.size()) return std::nullopt;
  in_addr result{};
  result.s_addr = htonl(address);
  return result;
}

namespace {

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

QueryResult Failure(QueryError error, int systemError = 0) {
  QueryResult result;
  result.error = error;
  result.systemError = systemError;
  return result;
}

QueryResult Exchange(const tSNMPRec& request, std::uint16_t port,
                     std::chrono::milliseconds timeout) {
  const auto address = ResolveIPv4(request.Host);
  if (!address) return Failure(QueryError::kHostNotResolvable);
  const ber::Bytes datagram = ber::EncodeGetRequest(request.OID, request.Community);

  const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return Failure(QueryError::kSocketError, errno);
  // Connecting makes the kernel drop datagrams from any other address or
  // port, and report an ICMP port-unreachable as ECONNREFUSED.
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = *address;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return Failure(QueryError::kSocketError, errno);
  }
  ssize_t sent = -1;
  do {
    sent = ::send(socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 || static_cast<std::size_t>(sent) != datagram.size()) {
    if (sent < 0 && errno == ECONNREFUSED) return Failure(QueryError::kPortUnreachable);
    return Failure(QueryError::kSocketError, sent < 0 ? errno : EMSGSIZE);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::array<std::uint8_t, kSNMPReceiveBufferSize> buffer{};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Failure(QueryError::kTimeout);
    pollfd wait{socket.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) return Failure(QueryError::kSocketError, errno);
    if (ready <= 0) continue;
    // MSG_TRUNC makes recv report the datagram's real length.
    const ssize_t received =
        ::recv(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNREFUSED) return Failure(QueryError::kPortUnreachable);
      return Failure(QueryError::kSocketError, errno);
    }
    const auto length = static_cast<std::size_t>(received);
    if (length > buffer.size()) return Failure(QueryError::kReplyTooLong);
    if (length == 0) return Failure(QueryError::kMalformedReply);
    return ResultOfReply(ber::DecodeReply({buffer.data(), length}, request.OID));
  }
}

}  // namespace

QueryResult ResultOfReply(const ber::Reply& reply) {
  QueryResult result;
  if (reply.malformed) return Failure(QueryError::kMalformedReply);
  if (reply.errorStatus != ber::error_status::kNoError) {
    result.error = QueryError::kAgentError;
    result.errorStatus = reply.errorStatus;
    result.errorIndex = reply.errorIndex;
    return result;
  }
  switch (reply.exception) {
    case ber::tag::kNoSuchObject:
      return Failure(QueryError::kNoSuchObject);
    case ber::tag::kNoSuchInstance:
      return Failure(QueryError::kNoSuchInstance);
    case ber::tag::kEndOfMibView:
      return Failure(QueryError::kEndOfMibView);
    default:
      break;
  }
  result.value = reply.value.value_or(std::string());
  result.type = reply.type;
  return result;
}

std::string QueryErrorName(const QueryResult& result) {
  switch (result.error) {
    case QueryError::kNone:
      return {};
    case QueryError::kHostNotResolvable:
      return "host-not-resolvable";
    case QueryError::kLookupTimeout:
      return "lookup-timeout";
    case QueryError::kTimeout:
      return "timeout";
    case QueryError::kPortUnreachable:
      return "port-unreachable";
    case QueryError::kAgentError:
      // The error-status names of RFC 1157.
      switch (result.errorStatus) {
        case ber::error_status::kTooBig:
          return "tooBig";
        case ber::error_status::kNoSuchName:
          return "noSuchName";
        case ber::error_status::kBadValue:
          return "badValue";
        case ber::error_status::kReadOnly:
          return "readOnly";
        case ber::error_status::kGenErr:
          return "genErr";
        default:
          return "error-status-" + std::to_string(result.errorStatus);
      }
    case QueryError::kMalformedReply:
      return "malformed-reply";
    case QueryError::kReplyTooLong:
      return "reply-too-long";
    case QueryError::kSocketError:
      return "socket-error";
    case QueryError::kNoSuchObject:
      return "noSuchObject";
    case QueryError::kNoSuchInstance:
      return "noSuchInstance";
    case QueryError::kEndOfMibView:
      return "endOfMibView";
    // The names of the user-based security model's Report counters.
    case QueryError::kUnsupportedSecLevel:
      return "unsupportedSecLevel";
    case QueryError::kNotInTimeWindow:
      return "notInTimeWindow";
    case QueryError::kUnknownUserName:
      return "unknownUserName";
    case QueryError::kUnknownEngineId:
      return "unknownEngineID";
    case QueryError::kWrongDigest:
      return "wrongDigest";
    case QueryError::kDecryptionError:
      return "decryptionError";
    case QueryError::kOtherReport:
      return "report";
    case QueryError::kReplyWrongDigest:
      return "wrong-digest";
    case QueryError::kReplyDecryptionFailed:
      return "decryption-failed";
    case QueryError::kReplySecurityLevel:
      return "unexpected-security-level";
    case QueryError::kReplyWrongUser:
      return "wrong-user";
    case QueryError::kReplyWrongEngine:
      return "wrong-engine";
    case QueryError::kKeysUnavailable:
      return "keys-unavailable";
  }
  return "unknown";
}

std::string DescribeQueryError(const QueryResult& result) {
  switch (result.error) {
    case QueryError::kNone:
      return {};
    case QueryError::kHostNotResolvable:
      return "host not resolvable";
    case QueryError::kLookupTimeout:
      return "no address for the host name within the timeout";
    case QueryError::kTimeout:
      return result.privacy ? "no reply within the timeout (with SNMPv3 privacy, also what a wrong "
                              "privacy passphrase gets)"
                            : "no reply within the timeout";
    case QueryError::kPortUnreachable:
      return "port unreachable";
    case QueryError::kAgentError:
      return "the agent answered " + QueryErrorName(result) + " (error-index " +
             std::to_string(result.errorIndex) + ")";
    case QueryError::kMalformedReply:
      return "malformed reply";
    case QueryError::kReplyTooLong:
      return "reply longer than " + std::to_string(kSNMPReceiveBufferSize) + " octets";
    case QueryError::kSocketError:
      return std::string("socket error: ") + std::strerror(result.systemError);
    case QueryError::kNoSuchObject:
      return "the agent has no such object";
    case QueryError::kNoSuchInstance:
      return "the agent has the object but not this instance";
    case QueryError::kEndOfMibView:
      return "beyond the agent's objects";
    case QueryError::kUnsupportedSecLevel:
      return "the agent does not allow the user this security level";
    case QueryError::kNotInTimeWindow:
      return "the agent's clock and the request's disagree, also after a second try";
    case QueryError::kUnknownUserName:
      return "the agent does not know the user";
    case QueryError::kUnknownEngineId:
      return "the agent's engine is not the one asked, also after asking it again";
    case QueryError::kWrongDigest:
      return "the agent's digest check failed: a wrong authentication passphrase or protocol?";
    case QueryError::kDecryptionError:
      return "the agent could not decrypt the request: a wrong privacy protocol?";
    case QueryError::kOtherReport:
      return "the agent sent a Report instead of a reply";
    case QueryError::kReplyWrongDigest:
      return "the reply's digest is wrong: a wrong authentication passphrase?";
    case QueryError::kReplyDecryptionFailed:
      return "the reply did not decrypt: a wrong privacy passphrase?";
    case QueryError::kReplySecurityLevel:
      return "the reply came at another security level than asked";
    case QueryError::kReplyWrongUser:
      return "the reply is for another user";
    case QueryError::kReplyWrongEngine:
      return "the reply came from another engine than the one asked";
    case QueryError::kKeysUnavailable:
      return "the user's keys or cipher could not be made (DES needs OpenSSL's legacy provider)";
  }
  return "unknown";
}

QueryResult QuerySNMP(const tSNMPRec& request, std::uint16_t port,
                      std::chrono::milliseconds timeout) {
  try {
    return Exchange(request, port, timeout);
  } catch (...) {
    // Out of memory is the only error that can come this far.
    return Failure(QueryError::kSocketError, ENOMEM);
  }
}

std::string QuerySNMPValue(const tSNMPRec& request, std::uint16_t port,
                           std::chrono::milliseconds timeout) {
  return QuerySNMP(request, port, timeout).value;
}

std::string GetSNMPValue(const tSNMPRec& request) {
  return QuerySNMPValue(request, kSNMPPort, kSNMPTimeout);
}

}  // namespace upsprobe
