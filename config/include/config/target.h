// Where the configuration file sends an auth: a hosts: key or an entry of
// an auth's targets: list. A host name ("ups-a"), an address ("10.1.0.5",
// "2001:db8::1") or a range ("10.1.0.0/24"), each with a port or without
// ("ups-a:1161", "[2001:db8::1]:1161", "10.1.0.0/24:1161",
// "[2001:db8::/32]:1161"); without one, the port the program asks when a
// target names none (161 unless told otherwise).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/address.h"

namespace upsprobe {

struct ConfiguredTarget {
  std::string name;        // lower case, no trailing dot; empty for an address or range
  IpNetwork range;         // an address is a range of one
  std::uint16_t port = 0;  // 0: the default port

  // Whether a read of `host` (a name, or an address bare or in brackets) at
  // `port` is one of the entry's. A name matches the same name only, never
  // a range it may be looked up into; an address matches the ranges that
  // hold it. `defaultPort` stands for the entry's port when it names none,
  // and for the read's when it is 0.
  bool Matches(std::string_view host, std::uint16_t port, std::uint16_t defaultPort) const;
  // Larger for a narrower entry: a name or one address before any range,
  // a longer prefix before a shorter one.
  unsigned Specificity() const;
};

// The entry `text` writes; nothing, with why in `error`, for anything else.
std::optional<ConfiguredTarget> ParseConfiguredTarget(std::string_view text, std::string* error);

}  // namespace upsprobe
