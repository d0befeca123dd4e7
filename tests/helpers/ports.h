// Free ports on loopback for the peers a test starts. A port is only free
// the moment it is looked up: a helper that starts a peer on one tries
// another when the peer finds it taken.
#pragma once

#include <cstdint>

namespace upsprobe::testing {

// A UDP port on 127.0.0.1 where nothing listened a moment ago: for a silent
// peer, or a first try.
std::uint16_t UnusedUdpPort();

// A TCP port on 127.0.0.1 where nothing listened a moment ago; 0 when none
// could be had.
std::uint16_t UnusedTcpPort();

}  // namespace upsprobe::testing
