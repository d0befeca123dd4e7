// Host text to IPv4 address, shared by the blocking query and the engine.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace upsprobe {

// Four dot-separated decimal numbers of 0 to 255, taken as the address as
// they stand, without a lookup.
std::optional<in_addr> DottedQuad(const std::string& text);

}  // namespace upsprobe
