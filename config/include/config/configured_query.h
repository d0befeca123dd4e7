// The window's query, with credentials from a configuration file: a host
// the file names credentials for is asked with them; every other host gets
// the window's own SNMPv1 GetRequest, byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "snmp/snmp.h"

namespace upsprobe {

using ValueQuery = std::function<std::string(const tSNMPRec&)>;

// One object of `request.Host`: with the credentials `securities` gives the
// host (one request, `port`, `timeout`, as the window asks), the empty text
// when they cannot be used; through `plain` when the file names none.
ValueQuery ConfiguredQuery(std::shared_ptr<const Securities> securities,
                           ValueQuery plain = GetSNMPValue, std::uint16_t port = kSNMPPort,
                           std::chrono::milliseconds timeout = kSNMPTimeout);

// The window's query at start: the configuration the user has (as
// FindConfigPath finds it) made into ConfiguredQuery, or GetSNMPValue
// itself when there is none. A file that cannot be used is reported on
// standard error and leaves GetSNMPValue; its secrets are wiped once the
// keys are made.
ValueQuery WindowQuery();

}  // namespace upsprobe
