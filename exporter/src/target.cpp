#include "exporter/target.h"

#include <algorithm>

#include "base/decimal.h"

namespace upsprobe::exporter {

namespace {

// The longest name DNS carries, in its text form.
constexpr std::size_t kMostHostOctets = 253;

bool IsHostOctet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == ':';
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  return ParseDecimal<std::uint16_t>(text, 1, 65535);
}

// A host name as DNS carries it in text: labels of letters, digits,
// hyphens and underscores, none starting with a hyphen.
bool IsHostName(std::string_view name) {
  // A trailing dot (the root) is the same name, and counts for nothing.
  const std::size_t octets = name.size() - (name.ends_with('.') ? 1 : 0);
  return !name.empty() && octets <= kMostHostOctets &&
         std::all_of(name.begin(), name.end(), [](char c) { return IsHostOctet(c) && c != ':'; }) &&
         name.front() != '-' && name.front() != '.';
}

}  // namespace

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
    const auto address = ParseIpAddress(host);
    if (!address || address->family != AF_INET6) return std::nullopt;
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    const auto port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    target.port = *port;
  } else if (text.find(':') != std::string_view::npos) {
    // Two colons or more: an IPv6 address without a port, or nothing.
    const auto address = ParseIpAddress(text);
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

bool AllowList::Add(std::string_view entry, std::string* error) {
  const auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (entry.empty() || entry.size() > kMostHostOctets) return fail("is no host name");
  if (entry.find('/') != std::string_view::npos) {
    std::string why;
    const auto range = ParseIpNetwork(entry, &why);
    if (!range) {
      if (error != nullptr) *error = "is no range: " + why;
      return false;
    }
    ranges_.push_back(*range);
    return true;
  }
  if (const auto address = ParseIpAddress(entry)) {
    ranges_.push_back({*address, address->family == AF_INET ? 32u : 128u});
    return true;
  }
  if (!IsHostName(entry)) return fail("is not a host name, an address or a range");
  names_.push_back(HostNameKey(entry));
  return true;
}

bool AllowList::AllowsHost(std::string_view host) const {
  if (const auto address = ParseIpAddress(host)) return AllowsAddress(*address);
  const std::string name = HostNameKey(host);
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool AllowList::AllowsAddress(const IpAddress& address) const {
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const IpNetwork& range) { return range.Contains(address); });
}

bool HostNames::Add(std::string_view name, std::string* error) {
  if (!IsHostName(name) || ParseIpAddress(name)) {
    // An address needs no entry: every address is accepted.
    if (error != nullptr) *error = "is not a host name";
    return false;
  }
  names_.push_back(HostNameKey(name));
  return true;
}

bool HostNames::Accepts(const char* header) const {
  if (header == nullptr) return true;
  std::string_view host = header;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
    host = host.substr(1, close - 1);
    const auto address = ParseIpAddress(host);
    if (!address || address->family != AF_INET6) return false;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  // ":" and digits, or nothing: a port as a URL writes it, perhaps empty.
  if (!port.empty() &&
      !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (ParseIpAddress(host)) return true;
  if (!IsHostName(host)) return false;
  const std::string name = HostNameKey(host);
  return name == "localhost" || std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::string TargetKey(const Target& target) {
  const auto address = ParseIpAddress(target.host);
  return (address ? "[" + IpAddressText(*address) + "]" : HostNameKey(target.host)) + ":" +
         std::to_string(target.port);
}

}  // namespace upsprobe::exporter
