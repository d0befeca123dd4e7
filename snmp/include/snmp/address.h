// An agent's IPv4 or IPv6 address, as the engine connects to it.
#pragma once

#include <netinet/in.h>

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

// A dotted quad, or an IPv6 address bare ("2001:db8::1", "::1") or in
// brackets ("[2001:db8::1]"); nothing for anything else (a name).
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The address as inet_ntop writes it, IPv6 without brackets.
std::string IpAddressText(const IpAddress& address);

}  // namespace upsprobe
