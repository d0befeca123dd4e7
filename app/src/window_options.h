// The window's own command line: --help and --version answered on standard
// output before any window or display is opened, as every program of the
// system answers them.
#pragma once

#include <cstdio>
#include <optional>

namespace upsprobe {

// The exit status when the command line asks for --help (-h) or --version
// (-V), after writing the answer to `out`; nothing otherwise, and the
// window starts. Other arguments are left to Qt, which reads its own
// (-platform, -style) and ignores the rest.
std::optional<int> AnswerWindowOptions(int argc, const char* const* argv, std::FILE* out = stdout);

}  // namespace upsprobe
