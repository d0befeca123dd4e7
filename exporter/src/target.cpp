#include "exporter/target.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace upsprobe::exporter {

namespace {

// The longest name DNS carries, in its text form.
constexpr std::size_t kMostHostOctets = 253;

bool IsHostOctet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == ':';
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool SameOctetsUpTo(const Address& a, const Address& b, unsigned prefix) {
  const auto* x = a.bytes.s6_addr;
  const auto* y = b.bytes.s6_addr;
  const unsigned whole = prefix / 8;
  if (std::memcmp(x, y, whole) != 0) return false;
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (x[whole] & mask) == (y[whole] & mask);
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  Address address;
  in_addr v4{};
  if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    address.family = AF_INET;
    std::memcpy(address.bytes.s6_addr, &v4, sizeof v4);
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), &address.bytes) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

std::optional<Target> ParseTarget(std::string_view text, std::uint16_t defaultPort) {
  if (text.empty() || text.size() > kMostHostOctets + 8) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(),
                   [](char c) { return IsHostOctet(c) || c == '[' || c == ']'; })) {
    return std::nullopt;
  }
  Target target;
  target.port = defaultPort;
  std::string_view host = text;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      const auto port = ParsePort(rest.substr(1));
      if (!port) return std::nullopt;
      target.port = *port;
    }
    const auto address = ParseAddress(host);
    if (!address || address->family != AF_INET6) return std::nullopt;
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    const auto port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    target.port = *port;
  } else if (text.find(':') != std::string_view::npos) {
    // Two colons or more: an IPv6 address without a port, or nothing.
    const auto address = ParseAddress(text);
    if (!address || address->family != AF_INET6) return std::nullopt;
  }
  if (host.empty() || host.size() > kMostHostOctets ||
      host.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  if (host.find(':') == std::string_view::npos && host.front() == '-') return std::nullopt;
  target.host = std::string(host);
  return target;
}

bool AllowList::Add(std::string_view entry) {
  if (entry.empty() || entry.size() > kMostHostOctets) return false;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const auto base = ParseAddress(entry.substr(0, slash));
    const std::string_view bits = entry.substr(slash + 1);
    if (!base || bits.empty() || bits.size() > 3) return false;
    unsigned prefix = 0;
    for (const char c : bits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > (base->family == AF_INET ? 32u : 128u)) return false;
    ranges_.push_back({*base, prefix});
    return true;
  }
  if (const auto address = ParseAddress(entry)) {
    ranges_.push_back({*address, address->family == AF_INET ? 32u : 128u});
    return true;
  }
  if (!std::all_of(entry.begin(), entry.end(), [](char c) { return IsHostOctet(c) && c != ':'; }) ||
      entry.front() == '-' || entry.front() == '.') {
    return false;
  }
  names_.push_back(Lower(entry));
  return true;
}

bool AllowList::AllowsHost(std::string_view host) const {
  if (const auto address = ParseAddress(host)) return AllowsAddress(*address);
  const std::string name = Lower(host);
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool AllowList::AllowsAddress(const Address& address) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
    return range.base.family == address.family && SameOctetsUpTo(range.base, address, range.prefix);
  });
}

}  // namespace upsprobe::exporter
