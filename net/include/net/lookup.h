// Host names to addresses, many at a time, bounded by one timeout.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/address.h"

namespace upsprobe {

enum class LookupFailure {
  kNone,
  kNotFound,  // the text names no address
  kTimeout,   // no address for the name within the timeout
};

// A host's address, or why there is none.
struct HostAddress {
  IpAddress address;
  LookupFailure failure = LookupFailure::kNone;
};

// Looks every name up at the same time, each one once, and waits at most
// `timeout` for all of them: IPv4 and IPv6 (only those the machine has an
// address of), IPv4 first when a name has both, as Net-SNMP's tools do; an
// address (a dotted quad, an IPv6 address bare or in brackets) is taken as
// it stands without a lookup. One result per name, in order.
std::vector<HostAddress> LookUpHosts(const std::vector<std::string>& names,
                                     std::chrono::milliseconds timeout);
// One name's address as LookUpHosts finds it, on the calling thread and
// for as long as the system's resolver takes: never kTimeout.
HostAddress LookUpHost(const std::string& name);

using HostLookup = std::function<std::vector<HostAddress>(const std::vector<std::string>& names,
                                                          std::chrono::milliseconds timeout)>;

}  // namespace upsprobe
