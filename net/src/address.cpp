#include "net/address.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/decimal.h"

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

std::optional<in_addr> DottedQuad(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) return std::nullopt;
    const auto value = ParseDecimal<unsigned>(text.substr(0, dot), 0, 255);
    if (!value) return std::nullopt;
    address = (address << 8) | *value;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  in_addr result{};
  result.s_addr = htonl(address);
  return result;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (const auto quad = DottedQuad(text)) return IpAddress(*quad);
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

std::string HostNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

std::string IpAddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.family, address.bytes.s6_addr, text, sizeof text);
  return text;
}

namespace {

unsigned Bits(const IpAddress& address) { return address.family == AF_INET6 ? 128 : 32; }

// Whether the first `prefix` bits of both are the same.
bool SamePrefix(const IpAddress& a, const IpAddress& b, unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (std::memcmp(a.bytes.s6_addr, b.bytes.s6_addr, whole) != 0) return false;
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF00u >> rest);
  return (a.bytes.s6_addr[whole] & mask) == (b.bytes.s6_addr[whole] & mask);
}

}  // namespace

bool IpNetwork::Contains(const IpAddress& address) const {
  return address.family == base.family && SamePrefix(address, base, prefix);
}

std::optional<IpNetwork> ParseIpNetwork(std::string_view text, std::string* error) {
  const auto fail = [&](const char* why) -> std::optional<IpNetwork> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail("not ADDRESS/PREFIX");
  const std::string_view addressText = text.substr(0, slash);
  if (addressText.starts_with('[')) return fail("not ADDRESS/PREFIX");
  const auto base = ParseIpAddress(addressText);
  if (!base) return fail("not an IPv4 or IPv6 address before the /");
  const auto prefix = ParseDecimal<unsigned>(text.substr(slash + 1), 0, Bits(*base));
  if (!prefix) {
    return fail(base->family == AF_INET6 ? "the prefix is not 0 to 128"
                                         : "the prefix is not 0 to 32");
  }
  // No host bits: the address must be the range's first.
  IpAddress first = *base;
  for (unsigned bit = *prefix; bit < Bits(*base); ++bit) {
    first.bytes.s6_addr[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  if (!(first == *base)) return fail("host bits are set after the prefix");
  return IpNetwork{*base, *prefix};
}

SocketAddress::SocketAddress(const IpAddress& address, std::uint16_t port) {
  if (address.family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = address.bytes;
    std::memcpy(&storage, &v6, sizeof v6);
    size = sizeof v6;
  } else {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address.v4();
    std::memcpy(&storage, &v4, sizeof v4);
    size = sizeof v4;
  }
}

}  // namespace upsprobe
