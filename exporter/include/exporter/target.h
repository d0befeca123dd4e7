// What an HTTP client may ask the exporter to probe: the target text of a
// probe request, and the list of targets an administrator allows; and the
// names a client may call the exporter by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.h"
#include "ups/ups_mib.h"

namespace upsprobe::exporter {

// A probe's target: a host name or address, the agent's UDP port, and
// the MIB it is read through.
struct Target {
  std::string host;  // a name, a dotted quad, or an IPv6 address without brackets
  std::uint16_t port = 0;
  Mib mib = Mib::kAuto;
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

// The names a request's Host header may give: an address, "localhost", or
// a name added. A web page whose name is rebound to the exporter's address
// sends its own name, so a browser cannot be made to probe for it.
class HostNames {
 public:
  // Adds a name the exporter is reached by; false (and nothing added, with
  // why in `error` when given) when it is no host name.
  bool Add(std::string_view name, std::string* error = nullptr);

  // Whether a request with this Host header (nullptr: none, as HTTP/1.0
  // may send) may be answered. The host alone is compared, without
  // its port or an IPv6 address's brackets, regardless of case and of a
  // trailing dot.
  bool Accepts(const char* header) const;

 private:
  std::vector<std::string> names_;
};

// The same target however the request spells it: the address as
// inet_ntop writes it, or the name in lower case without a trailing dot;
// and the port. Nothing is looked up.
std::string TargetKey(const Target& target);

}  // namespace upsprobe::exporter
