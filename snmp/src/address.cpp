#include "snmp/address.h"

#include <arpa/inet.h>

#include <cstring>

#include "src/ipv4.h"

namespace upsprobe {

IpAddress::IpAddress(in_addr v4) { std::memcpy(bytes.s6_addr, &v4, sizeof v4); }

IpAddress::IpAddress(in6_addr v6) : family(AF_INET6), bytes(v6) {}

in_addr IpAddress::v4() const {
  in_addr address{};
  std::memcpy(&address, bytes.s6_addr, sizeof address);
  return address;
}

bool IpAddress::operator==(const IpAddress& other) const {
  return family == other.family && std::memcmp(&bytes, &other.bytes, sizeof bytes) == 0;
}

bool IpAddress::operator<(const IpAddress& other) const {
  if (family != other.family) return family < other.family;
  return std::memcmp(&bytes, &other.bytes, sizeof bytes) < 0;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (const auto quad = DottedQuad(std::string(text))) return IpAddress(*quad);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // inet_pton takes no zone ("%eth0") and no embedded NUL.
  if (text.find(':') == std::string_view::npos || text.size() > INET6_ADDRSTRLEN) {
    return std::nullopt;
  }
  const std::string copy(text);
  in6_addr v6{};
  if (copy.find('\0') != std::string::npos || ::inet_pton(AF_INET6, copy.c_str(), &v6) != 1) {
    return std::nullopt;
  }
  return IpAddress(v6);
}

std::string IpAddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.family, address.bytes.s6_addr, text, sizeof text);
  return text;
}

}  // namespace upsprobe
