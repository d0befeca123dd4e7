// The window's query, with credentials from a configuration file: a host
// the file names credentials for is read through the engine, one call for
// a whole reading; every other host gets the window's own SNMPv1
// GetRequest, byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "engine/query.h"
#include "ups/catalogue.h"

namespace upsprobe {

using ValueQuery = std::function<std::string(const tSNMPRec&)>;

// One object of `request.Host`: through `plain` when the file names no
// credentials for the host; else with them, the empty text when they
// cannot be used. A request for the reading's first object (the system
// name) reads all of the reading's objects in one engine call (one lookup,
// one SNMPv3 discovery, a get per object in the window's order, `port` and
// `timeout` as the window asks), and the reading's other requests take
// their values from it.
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
