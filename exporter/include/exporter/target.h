// What an HTTP client may ask the exporter to probe: the target text of a
// probe request, and the list of targets an administrator allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"

namespace upsprobe::exporter {

// A probe's target: a host name or address, and the agent's UDP port.
struct Target {
  std::string host;  // a name, a dotted quad, or an IPv6 address without brackets
  std::uint16_t port = 0;
};

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT"; a bare IPv6 address (two or
// more colons) is taken whole. `defaultPort` where none is given. Nothing
// for text that is no host: empty, too long for a DNS name, holding octets
// a host name or address never has, or a port that is not 1 to 65535.
std::optional<Target> ParseTarget(std::string_view text, std::uint16_t defaultPort);

// Which targets may be probed. Entries: a host name (matched without
// regard to case, a trailing dot ignored), an address, or a CIDR range
// ("10.20.0.0/16", "2001:db8::/32").
class AllowList {
 public:
  // Adds one entry; false (and nothing added, with why in `error` when
  // given) when it is none of the above.
  bool Add(std::string_view entry, std::string* error = nullptr);
  bool empty() const { return names_.empty() && ranges_.empty(); }

  // Whether the target's host text is allowed as it stands: a listed name,
  // or an address inside a listed range.
  bool AllowsHost(std::string_view host) const;
  // Whether an address a name was looked up to lies in a listed range.
  bool AllowsAddress(const IpAddress& address) const;

 private:
  std::vector<std::string> names_;
  std::vector<IpNetwork> ranges_;
};

}  // namespace upsprobe::exporter
