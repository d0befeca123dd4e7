#include "config/target.h"

#include <algorithm>

#include "base/decimal.h"

namespace upsprobe {

namespace {

bool IsNameOctet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

unsigned Bits(const IpAddress& address) { return address.family == AF_INET6 ? 128u : 32u; }

}  // namespace

bool ConfiguredTarget::Matches(std::string_view host, std::uint16_t askedPort,
                               std::uint16_t defaultPort) const {
  const std::uint16_t wanted = port != 0 ? port : defaultPort;
  const std::uint16_t asked = askedPort != 0 ? askedPort : defaultPort;
  if (wanted != asked) return false;
  if (const auto address = ParseIpAddress(host)) return name.empty() && range.Contains(*address);
  return !name.empty() && HostNameKey(host) == name;
}

unsigned ConfiguredTarget::Specificity() const {
  if (!name.empty()) return 1000;
  return range.prefix == Bits(range.base) ? 1000 : range.prefix;
}

std::optional<ConfiguredTarget> ParseConfiguredTarget(std::string_view text, std::string* error) {
  const auto fail = [&](std::string why) -> std::optional<ConfiguredTarget> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  ConfiguredTarget target;
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return fail("has a [ without its ]");
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return fail("has something else than :PORT after its ]");
      port = rest.substr(1);
      if (port.empty()) return fail("has no port after its :");
    }
    if (host.find(':') == std::string_view::npos) return fail("puts no IPv6 address in brackets");
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return fail("has no port after its :");
  }
  if (!port.empty()) {
    const auto number = ParseDecimal<std::uint16_t>(port, 1, 65535);
    if (!number) return fail("has a port that is not 1 to 65535");
    target.port = *number;
  }
  if (host.empty()) return fail("names no host");
  if (host.find('/') != std::string_view::npos) {
    std::string why;
    const auto range = ParseIpNetwork(host, &why);
    if (!range) return fail("is no range: " + why);
    target.range = *range;
    return target;
  }
  // "10.1.0.5." is the address, not a name that compares as none.
  const std::string_view bare = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  if (const auto address = ParseIpAddress(bare)) {
    target.range = {*address, Bits(*address)};
    return target;
  }
  // A name has no empty label, so that it compares as it resolves.
  if (host.size() > 253 || !std::all_of(host.begin(), host.end(), IsNameOctet) ||
      host.front() == '-' || host.front() == '.' || host.find("..") != std::string_view::npos) {
    return fail("is not a host name, an address or a range");
  }
  target.name = HostNameKey(host);
  return target;
}

}  // namespace upsprobe
