/*
 * Scans the command line for a help or version request and answers it on the given stream. The
 * exit status it returns reports whether the answer could be flushed.
 */
#include "window_options.h"

#include <string_view>

#include "support/support.h"

namespace upsprobe {

namespace {

constexpr char kUsage[] =
    "Usage: upsprobe [OPTION]\n"
    "Show the live state of a networked APC UPS in a small window: type its\n"
    "address, press Probe, and it is read again every minute.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The address is remembered in Veltrum-Host.txt beside the program where\n"
    "its user may write that folder, else in $XDG_CONFIG_HOME/upsprobe/\n"
    "(~/.config/upsprobe/). Credentials for a host come from\n"
    "$XDG_CONFIG_HOME/upsprobe/upsprobe.yml or /etc/upsprobe/upsprobe.yml.\n"
    "See upsprobe(1) and upsprobe.yml(5).\n";

}  // namespace

std::optional<int> AnswerWindowOptions(int argc, const char* const* argv, std::FILE* out) {
  // The first help or version argument answers; any arguments after it are not looked at.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Everything after "--" is an operand, so an "-h" there is not answered.
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, out);
      // A failed flush, such as output to a closed stream, turns status 0 into 1.
      return std::fflush(out) == 0 ? 0 : 1;
    }
    if (argument == "--version" || argument == "-V") {
      std::fprintf(out, "upsprobe %s\n", GetVersionText().c_str());
      return std::fflush(out) == 0 ? 0 : 1;
    }
  }
  return std::nullopt;
}

}  // namespace upsprobe
