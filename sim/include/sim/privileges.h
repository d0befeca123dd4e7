// Root given up for good, so that nothing the network sends is read as root.
#pragma once

#include <string>

namespace upsprobe {

// When running as root: becomes the user who ran sudo (SUDO_UID and
// SUDO_GID, when both name one other than root) or else nobody:nogroup,
// with no supplementary groups and no way back. True when not root or
// when that worked; false with why in `error`.
bool GiveUpRoot(std::string* error);

}  // namespace upsprobe
