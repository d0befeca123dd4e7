// Addresses: an agent's IPv4 or IPv6 address, a range of them, and the
// socket address a datagram goes to. The one place address text is read.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace upsprobe {

struct IpAddress {
  int family = AF_INET;  // AF_INET or AF_INET6
  in6_addr bytes{};      // an IPv4 address in its first four octets

  IpAddress() = default;
  IpAddress(in_addr v4);   // NOLINT(google-explicit-constructor): an IPv4 address is one
  IpAddress(in6_addr v6);  // NOLINT(google-explicit-constructor)

  // The IPv4 address; meaningful only for AF_INET.
  in_addr v4() const;
  bool operator==(const IpAddress& other) const;
  bool operator<(const IpAddress& other) const;
};

// Four dot-separated decimal numbers of 0 to 255 (each of one to three
// digits, leading zeros read as decimal), taken as the address as they
// stand, without a lookup.
std::optional<in_addr> DottedQuad(std::string_view text);

// A dotted quad, or an IPv6 address bare ("2001:db8::1", "::1") or in
// brackets ("[2001:db8::1]"); nothing for anything else (a name).
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// A host name as names are compared: ASCII letters in lower case (whatever
// the locale), one trailing dot left off.
std::string HostNameKey(std::string_view name);

// The address as inet_ntop writes it, IPv6 without brackets.
std::string IpAddressText(const IpAddress& address);

// A range of addresses: those whose first `prefix` bits are the base's.
struct IpNetwork {
  IpAddress base;
  unsigned prefix = 0;

  bool Contains(const IpAddress& address) const;
};

// "ADDRESS/PREFIX" (IPv6 without brackets), the prefix at most 32 or 128,
// with no host bits set in the address. Nothing, with why in `error` when
// given, for anything else.
std::optional<IpNetwork> ParseIpNetwork(std::string_view text, std::string* error = nullptr);

// Where a datagram goes: an address and a UDP port, as the socket calls
// take them.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;

  SocketAddress() = default;
  SocketAddress(const IpAddress& address, std::uint16_t port);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

}  // namespace upsprobe
