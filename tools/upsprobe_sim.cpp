// upsprobe-sim: a simulated UPS on UDP, for trying upsprobe without one.
// The options and the wiring; the server is sim/'s.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/core_dumps.h"
#include "base/decimal.h"
#include "base/wipe.h"
#include "config/config.h"
#include "net/address.h"
#include "sim/fleet.h"
#include "sim/known_ups.h"
#include "sim/power.h"
#include "sim/privileges.h"
#include "sim/server.h"
#include "sim/simulated_ups.h"
#include "support/support.h"
#include "ups/ups_mib.h"

namespace {

using namespace upsprobe;

// Builds the help text at run time, so the low-battery threshold, the recharge time, both
// sysObjectIDs and the lists of accepted level and protocol names always come from the same
// constants and tables the simulator uses; printed to standard output by -h.
std::string Usage() {
  return "Usage: upsprobe-sim [OPTION]...\n"
         "Answers SNMP for the objects upsprobe reads, like an APC UPS (or one that\n"
         "speaks the standard UPS-MIB) whose load, temperature and run time drift a\n"
         "little from one reading to the next: SNMPv1 and SNMPv2c to its community\n"
         "(GetRequest, GetNextRequest in OID order for walks, GetBulkRequest in\n"
         "v2c), and SNMPv3 to one user when one is given. Objects it does not have\n"
         "get noSuchName in SNMPv1 (as does a GetNext past the last), noSuchObject\n"
         "and endOfMibView in v2c and v3; a community other than its own gets no\n"
         "answer. Logs each request to standard error; Ctrl+C stops it.\n"
         "\n"
         "  -a, --address=ADDRESS  listen on this IPv4 or IPv6 address (default\n"
         "                       127.0.0.1)\n"
         "  -p, --port=PORT      listen on this UDP port (default 161; 0 picks a\n"
         "                       free port, which the first log line names)\n"
         "  -s, --seed=N         seed of the drift (default: random)\n"
         "      --fleet=CIDR     serve a UPS on every address of this range, at most a\n"
         "                       /16 (such as 127.20.0.0/22), each answering from its\n"
         "                       own address with its own name (ups-127-20-0-5), drift\n"
         "                       and SNMPv3 engine ID; instead of --address. It listens\n"
         "                       on those addresses only, one descriptor each, so\n"
         "                       another agent may use the port on other addresses\n"
         "      --silent-every=K with --fleet, every K-th address of the range never\n"
         "                       answers (the K-th, 2K-th, ... counted from 1)\n"
         "      --outage=START,DURATION  the mains fail START seconds after it starts\n"
         "                       and return DURATION seconds later (see below)\n"
         "      --outage-every=K with --fleet and --outage, only every K-th address\n"
         "                       loses its mains, counted as --silent-every counts\n"
         "                       (default: every address)\n"
         "      --runtime=SECONDS  the run time at full charge, which it starts with\n"
         "                       (default: about an hour, following the load)\n"
         "      --replace-battery  raise the battery's replace indicator\n"
         "      --mib=MIB        the objects it answers: apc, APC's PowerNet-MIB\n"
         "                       (default), or ups-mib, the standard UPS-MIB (RFC 1628)\n"
         "      --lines=N        with --mib=ups-mib, its input and output lines: 1\n"
         "                       (default) or 3, three phases that share the load\n"
         "      --delay=MS       answer each request MS milliseconds late (at most\n"
         "                       60000; default 0)\n"
         "      --snmpd-conf     print a Net-SNMP snmpd.conf that serves an APC UPS\n"
         "                       with fixed known values to the same community and SNMPv3\n"
         "                       user, and exit. With a v3 user its createUser line\n"
         "                       holds the passphrases: it goes to standard output\n"
         "                       only, for your own snmpd; keep it private.\n"
         "\n"
         "Besides the nine readings it answers the UPS's state: output status\n"
         "(onLine 2, onBattery 3), battery status (batteryNormal 2, batteryLow 3),\n"
         "replace indicator (1 no, 2 yes), time on battery (TimeTicks) and the last\n"
         "transfer's cause (noTransfer 1, blackout 4). In an outage the input\n"
         "voltage and frequency are 0, the output status onBattery, the time on\n"
         "battery counts up and the run time and capacity fall one run-time second\n"
         "per second down to 0; the last cause is blackout from then on. The battery\n"
         "is low whenever the run time is under " +
         std::to_string(kLowBatteryRunTime.count()) +
         " s. Once the mains return it is on line\n"
         "again and the charge grows at a steady rate, from empty to full in " +
         std::to_string(kRechargeTime.count()) +
         " s.\n"
         "\n"
         "Both kinds answer sysName and sysObjectID: for apc " +
         SimulatedSysObjectId(Mib::kApc) +
         "\n"
         "(a Smart-UPS's card), for ups-mib " +
         SimulatedSysObjectId(Mib::kUpsMib) +
         " (the UPS-MIB's own).\n"
         "Neither answers the other's objects. The UPS-MIB kind gives the same state\n"
         "in that MIB's objects and units: upsIdent (manufacturer upsprobe, model,\n"
         "name), upsBattery (status normal 2 or low 3, seconds on battery, minutes\n"
         "and percent of charge remaining, temperature), upsInput and upsOutput\n"
         "with one row per line (frequency in tenths of Hz, voltages, output current\n"
         "in tenths of A, percent load), the output source (normal 3, battery 5)\n"
         "and upsAlarmsPresent, 1 while on battery. A line it lacks is\n"
         "noSuchInstance.\n"
         "\n"
         "Who may ask:\n"
         "      --config=FILE    a configuration file in upsprobe-read's form (auths:)\n"
         "      --auth=NAME      with --config, the auths: entry to serve: a community\n"
         "                       (version 1 or 2) or an SNMPv3 user (version 3)\n"
         "      --v3-user=NAME   serve this SNMPv3 user, instead of --auth\n"
         "      --security-level=LEVEL  the user's level, one of\n"
         "                       " +
         NameChoices(kSecurityLevelNames) +
         " (default authPriv)\n"
         "      --auth-protocol=P  " +
         NameChoices(kAuthProtocolNames) +
         "\n"
         "                       (default SHA)\n"
         "      --priv-protocol=P  " +
         NameChoices(kPrivProtocolNames) +
         " (default AES)\n"
         "      --no-community   answer SNMPv3 only, not SNMPv1 or v2c\n"
         "Names are read without regard to case or hyphens (SHA-256 is SHA256).\n"
         "With --v3-user the passphrases come from the environment, never from the\n"
         "command line: UPSPROBE_SIM_AUTH_PASSPHRASE for authNoPriv and authPriv,\n"
         "UPSPROBE_SIM_PRIV_PASSPHRASE for authPriv (each at least 8 characters).\n"
         "The SNMPv3 engine is 80 00 1F 88 04 followed by \"sim@ADDRESS:PORT\" in\n"
         "text, its boots 1, its time the seconds since the start; requests more\n"
         "than 150 s off get a notInTimeWindow Report. Passphrases are never logged.\n"
         "\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "\n"
         "Started as root, it gives up root once it listens, before it reads any\n"
         "request: for the user who ran sudo (SUDO_UID, SUDO_GID) when both name one\n"
         "other than root, else for nobody:nogroup, with no supplementary groups.\n"
         "Each log line shows at most 200 characters of what was asked and done,\n"
         "control characters as \\xNN; SNMPv3 lines name the user, its security\n"
         "level and the reason of any Report.\n"
         "\n"
         "Exit status: 0 when stopped by a signal, 1 when it cannot listen or give\n"
         "up root, 2 for wrong usage or credentials it cannot use.\n";
}

// Prints the reason and the usual hint to standard error and returns 2, the exit status for wrong
// usage, so callers can return its result directly and main passes it on unchanged.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "upsprobe-sim: %s\nTry 'upsprobe-sim --help' for more information.\n",
               why.c_str());
  return 2;
}

// "--port: 'x' is not a port (0-65535)", the value made safe to show.
int UsageError(std::string_view option, std::string_view value, std::string_view what) {
  // Joins the pieces as option, colon, the quoted value and the complaint; the value goes through
  // LogText with a limit of 80, so a long or odd argument cannot flood the terminal.
  return UsageError(std::string(option) + ": '" + LogText(value, 80) + "' " + std::string(what));
}

// A name of the table in any case, hyphens left out: Net-SNMP's "SHA-256"
// is SHA256.
template <typename Enum, std::size_t N>
std::optional<Enum> Chosen(const std::array<NamedValue<Enum>, N>& names, std::string_view text) {
  // An exact match through ValueNamed wins first; only if none matches are both sides folded and
  // compared, and the first table entry whose folded name equals the folded text is returned, so
  // "sha-256" and "SHA256" both fold to "SHA256". No match at all gives nullopt, which the callers
  // turn into a usage error.
  if (const auto exact = ValueNamed(names, text)) return exact;
  // Upper-cases each character and drops every hyphen; the cast to unsigned char keeps
  // std::toupper defined for bytes above 127.
  const auto folded = [](std::string_view name) {
    std::string result;
    for (const char c : name) {
      if (c != '-') result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
  };
  for (const auto& [name, value] : names) {
    if (folded(name) == folded(text)) return value;
  }
  return std::nullopt;
}

// Takes a passphrase from the environment and wipes it there, so that it
// shows neither in /proc/PID/environ nor in children.
std::optional<std::string> TakePassphrase(const char* variable) {
  // getenv points into the environment itself, so the text is copied out first, then those bytes
  // are overwritten in place, then the variable is removed; wiping before the copy would lose the
  // passphrase. An unset variable gives nullopt, while a set but empty one gives an empty string.
  char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string passphrase = value;
  WipeBytes(value, std::string_view(value).size());
  ::unsetenv(variable);
  return passphrase;
}

// Everything the command line sets, with defaults matching the help text; ReadOptions fills it and
// the cross-option checks at the end of ReadOptions rely on the flags kept here.
struct Options {
  // The literal always parses, so dereferencing the result is sound.
  IpAddress address = *ParseIpAddress("127.0.0.1");
  // Needed because address always holds a default: without this flag an explicit --address could
  // not be told apart from none when checking it against --fleet.
  bool addressGiven = false;
  std::uint16_t port = 161;
  // A fresh seed from random_device on each run unless --seed is given; it is logged at start so a
  // run's drift can be repeated.
  std::uint64_t seed = std::random_device{}();
  std::optional<Ipv4Range> fleet;
  // The range in CIDR text, kept for the log lines and the --fleet error message.
  std::string fleetText;
  // Zero means --silent-every was not given; the parser accepts only values from 1.
  std::uint32_t silentEvery = 0;
  PowerSetup power;
  std::uint32_t outageEvery = 0;  // 0: not given
  unsigned delayMs = 0;
  // The MIB to answer and its line count; linesGiven records an explicit --lines so it can be
  // refused without --mib=ups-mib.
  UpsKind kind;
  bool linesGiven = false;
  bool snmpdConf = false;
  std::string configFile;
  std::string authName;
  std::string v3User;
  SecurityLevel level = SecurityLevel::kAuthPriv;
  AuthProtocol authProtocol = AuthProtocol::kSha1;
  PrivProtocol privProtocol = PrivProtocol::kAes128;
  bool noCommunity = false;
};

// The options, or the exit status when there is nothing to serve: 0 after
// --help or --version, 2 after wrong usage.
std::optional<int> ReadOptions(int argc, char** argv, Options& o) {
  // Long-only options get codes from 256 up, above any char value, so they can never collide with
  // the short option letters getopt_long returns.
  enum {
    kSnmpdConf = 256,
    kFleet,
    kSilentEvery,
    kDelay,
    kConfig,
    kAuth,
    kV3User,
    kSecurityLevel,
    kAuthProtocol,
    kPrivProtocol,
    kNoCommunity,
    kOutage,
    kOutageEvery,
    kRunTime,
    kReplaceBattery,
    kMib,
    kLines
  };
  // getopt_long needs the table to end with an all-null entry; with a null flag pointer it returns
  // each entry's last field, the short letter or code above.
  const option options[] = {{"address", required_argument, nullptr, 'a'},
                            {"port", required_argument, nullptr, 'p'},
                            {"seed", required_argument, nullptr, 's'},
                            {"fleet", required_argument, nullptr, kFleet},
                            {"silent-every", required_argument, nullptr, kSilentEvery},
                            {"outage", required_argument, nullptr, kOutage},
                            {"outage-every", required_argument, nullptr, kOutageEvery},
                            {"runtime", required_argument, nullptr, kRunTime},
                            {"replace-battery", no_argument, nullptr, kReplaceBattery},
                            {"mib", required_argument, nullptr, kMib},
                            {"lines", required_argument, nullptr, kLines},
                            {"delay", required_argument, nullptr, kDelay},
                            {"snmpd-conf", no_argument, nullptr, kSnmpdConf},
                            {"config", required_argument, nullptr, kConfig},
                            {"auth", required_argument, nullptr, kAuth},
                            {"v3-user", required_argument, nullptr, kV3User},
                            {"security-level", required_argument, nullptr, kSecurityLevel},
                            {"auth-protocol", required_argument, nullptr, kAuthProtocol},
                            {"priv-protocol", required_argument, nullptr, kPrivProtocol},
                            {"no-community", no_argument, nullptr, kNoCommunity},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'},
                            {nullptr, 0, nullptr, 0}};
  // In the short option string a colon after a letter marks it as taking an argument; the loop
  // runs until getopt_long reports -1, no more options.
  for (int opt; (opt = ::getopt_long(argc, argv, "a:p:s:hV", options, nullptr)) != -1;) {
    // optarg is null for options without an argument, so those see an empty view instead.
    const std::string_view value = optarg != nullptr ? optarg : "";
    switch (opt) {
      case 'a':
        if (const auto address = ParseIpAddress(value)) {
          o.address = *address;
          o.addressGiven = true;
          break;
        }
        return UsageError("--address", value, "is not an IPv4 or IPv6 address");
      case 'p':
        // The parser is typed for 16 bits, so a port out of range is refused rather than cut down;
        // 0 is accepted and lets the system pick.
        if (const auto port = ParseDecimal<std::uint16_t>(value)) {
          o.port = *port;
          break;
        }
        return UsageError("--port", value, "is not a port (0-65535; 0 picks a free one)");
      case 's':
        if (const auto seed = ParseDecimal<std::uint64_t>(value)) {
          o.seed = *seed;
          break;
        }
        return UsageError("--seed", value, "is not a seed (0-18446744073709551615)");
      case kFleet: {
        std::string why;
        o.fleet = ParseFleetRange(value, &why);
        if (!o.fleet) return UsageError("--fleet", value, "is not a fleet: " + why);
        o.fleetText =
            Ipv4Text(o.fleet->first) + "/" + std::to_string(32 - std::countr_zero(o.fleet->size));
        break;
      }
      case kSilentEvery:
        // The lower bound 1 refuses 0, which keeps 0 free to mean that the option was not given.
        if (const auto every = ParseDecimal<std::uint32_t>(value, 1)) {
          o.silentEvery = *every;
          break;
        }
        return UsageError("--silent-every", value, "is not a count of addresses from 1");
      case kOutage:
        if (const auto outage = ParseOutage(value)) {
          // The outage lives in the power setup, so a single UPS and a fleet both receive it
          // through the same value.
          o.power.outage = outage;
          break;
        }
        return UsageError("--outage", value,
                          "is not START,DURATION in whole seconds (DURATION from 1)");
      case kOutageEvery:
        if (const auto every = ParseDecimal<std::uint32_t>(value, 1)) {
          o.outageEvery = *every;
          break;
        }
        return UsageError("--outage-every", value, "is not a count of addresses from 1");
      case kRunTime:
        // Accepts 1 to kMaxRunTimeSeconds; the run time at full charge is what the UPS starts
        // with.
        if (const auto seconds = ParseDecimal<std::uint32_t>(value, 1, kMaxRunTimeSeconds)) {
          o.power.fullRunTime = std::chrono::seconds(*seconds);
          break;
        }
        return UsageError(
            "--runtime", value,
            "is not a run time of 1 to " + std::to_string(kMaxRunTimeSeconds) + " seconds");
      case kReplaceBattery:
        o.power.replaceBattery = true;
        break;
      case kMib: {
        // kAuto is tested first, and comparing an empty optional with a value is false, so
        // unparsable text falls through to the second check with its own message.
        const auto mib = ParseMib(value);
        if (mib == Mib::kAuto) {
          return UsageError("--mib", value,
                            "is for readers, which ask the UPS; a simulated UPS speaks " +
                                std::string(MibName(Mib::kApc)) + " or " +
                                std::string(MibName(Mib::kUpsMib)));
        }
        if (!mib) {
          return UsageError("--mib", value,
                            "is not " + std::string(MibName(Mib::kApc)) + " or " +
                                std::string(MibName(Mib::kUpsMib)));
        }
        o.kind.mib = *mib;
        break;
      }
      case kLines:
        // The parser already limits the value to 1 through kMostLines; only the two ends are
        // accepted, so a value in between is refused, and an empty result matches neither.
        if (const auto lines = ParseDecimal<unsigned>(value, 1, kMostLines);
            lines == 1u || lines == kMostLines) {
          o.kind.lines = *lines;
          o.linesGiven = true;
          break;
        }
        return UsageError("--lines", value,
                          "is not a count of lines: 1 or " + std::to_string(kMostLines));
      case kDelay:
        // A request may wait at most 60000 ms, one minute.
        if (const auto delay = ParseDecimal<unsigned>(value, 0, 60000)) {
          o.delayMs = *delay;
          break;
        }
        return UsageError("--delay", value, "is not a delay of 0 to 60000 ms");
      case kSnmpdConf:
        o.snmpdConf = true;
        break;
      case kConfig:
        // The file is only recorded here; ReadUser loads it, and the pairing with --auth is
        // checked after the loop.
        o.configFile = value;
        break;
      case kAuth:
        o.authName = value;
        break;
      case kV3User:
        o.v3User = value;
        break;
      case kSecurityLevel:
        if (const auto level = Chosen(kSecurityLevelNames, value)) {
          o.level = *level;
          break;
        }
        return UsageError("--security-level", value,
                          "is not one of " + NameChoices(kSecurityLevelNames));
      case kAuthProtocol:
        if (const auto protocol = Chosen(kAuthProtocolNames, value)) {
          o.authProtocol = *protocol;
          break;
        }
        return UsageError("--auth-protocol", value,
                          "is not one of " + NameChoices(kAuthProtocolNames));
      case kPrivProtocol:
        if (const auto protocol = Chosen(kPrivProtocolNames, value)) {
          o.privProtocol = *protocol;
          break;
        }
        return UsageError("--priv-protocol", value,
                          "is not one of " + NameChoices(kPrivProtocolNames));
      case kNoCommunity:
        o.noCommunity = true;
        break;
      case 'h':
        // Help goes to standard output and ends the program with status 0, whatever other options
        // came before it.
        std::fputs(Usage().c_str(), stdout);
        return 0;
      case 'V':
        std::printf("upsprobe-sim %s\n", GetVersionText().c_str());
        return 0;
      // getopt_long returns '?' for an unknown option or a missing argument and has already
      // printed its own diagnostic, so only the hint is added.
      default:  // getopt_long has said what is wrong
        std::fputs("Try 'upsprobe-sim --help' for more information.\n", stderr);
        return 2;
    }
  }
  // optind is the first argument getopt_long did not take as an option or its value; any such
  // operand is refused.
  if (optind < argc) return UsageError("unexpected argument '" + LogText(argv[optind], 80) + "'");
  // These checks run only after every option is read, so they hold whatever order the options were
  // given in.
  if (o.fleet && o.addressGiven) return UsageError("--fleet and --address exclude each other");
  if (!o.fleet && o.silentEvery != 0) return UsageError("--silent-every needs --fleet");
  if (o.outageEvery != 0) {
    if (!o.fleet) return UsageError("--outage-every needs --fleet");
    // An --outage-every without an outage would choose addresses for nothing to happen to.
    if (!o.power.outage) return UsageError("--outage-every needs --outage");
  }
  if (o.linesGiven && o.kind.mib != Mib::kUpsMib) {
    return UsageError("--lines needs --mib=" + std::string(MibName(Mib::kUpsMib)));
  }
  if (o.snmpdConf && o.kind.mib == Mib::kUpsMib) {
    // The known UPS has APC's objects only.
    return UsageError("--snmpd-conf writes APC's objects, not the UPS-MIB's");
  }
  // Compares emptiness on both sides, so exactly one of the two given fails and neither or both
  // pass.
  if (o.configFile.empty() != o.authName.empty()) {
    return UsageError("--config and --auth go together");
  }
  return std::nullopt;
}

// The SNMPv3 user to serve, if any, with its passphrases; or the exit status.
std::optional<int> ReadUser(const Options& o, AgentAccess& access,
                            std::optional<Credentials>& user) {
  // Before a community or passphrase of the file or the environment is in
  // memory.
  if (!o.configFile.empty() || !o.v3User.empty()) ForbidCoreDumps();
  if (!o.configFile.empty()) {
    const auto config = LoadConfig(o.configFile);
    if (!config) {
      std::fprintf(stderr, "upsprobe-sim: %s\n", config.error.c_str());
      return 2;
    }
    // A missing entry and a null pointer both end with status 2 and the lookup's error text.
    const auto found = CredentialsFor(*config.value, "", o.authName);
    if (!found || *found.value == nullptr) {
      std::fprintf(stderr, "upsprobe-sim: %s\n", found.error.c_str());
      return 2;
    }
    const Credentials& entry = **found.value;
    // A community entry replaces the default community main set; an SNMPv3 entry becomes the user
    // and leaves that default community answered unless --no-community is given.
    if (entry.version != SnmpVersion::kV3) {
      access.community = entry.community;
    } else if (!o.v3User.empty()) {
      return UsageError("--v3-user and an SNMPv3 --auth exclude each other");
    } else {
      user = entry;
    }
  } else if (!o.v3User.empty()) {
    // Builds the user from the options; a noAuthNoPriv user gets no protocol and no passphrase,
    // and neither variable is read for it.
    user.emplace();
    user->version = SnmpVersion::kV3;
    user->username = o.v3User;
    user->securityLevel = o.level;
    // The authentication passphrase is taken before the privacy one, so with both missing the
    // message names only UPSPROBE_SIM_AUTH_PASSPHRASE.
    if (o.level != SecurityLevel::kNoAuthNoPriv) {
      user->authProtocol = o.authProtocol;
      auto passphrase = TakePassphrase("UPSPROBE_SIM_AUTH_PASSPHRASE");
      if (!passphrase) {
        std::fputs(
            "upsprobe-sim: a user of authNoPriv or authPriv needs its passphrase in "
            "UPSPROBE_SIM_AUTH_PASSPHRASE\n",
            stderr);
        return 2;
      }
      user->authPassword = std::move(*passphrase);
    }
    if (o.level == SecurityLevel::kAuthPriv) {
      user->privProtocol = o.privProtocol;
      auto passphrase = TakePassphrase("UPSPROBE_SIM_PRIV_PASSPHRASE");
      if (!passphrase) {
        std::fputs(
            "upsprobe-sim: a user of authPriv needs its privacy passphrase in "
            "UPSPROBE_SIM_PRIV_PASSPHRASE\n",
            stderr);
        return 2;
      }
      user->privPassword = std::move(*passphrase);
    }
  }
  // The limit applies to users from the file and from --v3-user alike.
  if (user && user->username.size() > 32) {
    std::fputs("upsprobe-sim: an SNMPv3 user name has at most 32 characters\n", stderr);
    return 2;
  }
  // Drops the community whichever source set it, but only when there is a user, or nothing at all
  // would be answered.
  if (o.noCommunity) {
    if (!user) return UsageError("--no-community needs an SNMPv3 user");
    access.community.reset();
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // An exit status from option parsing, 0 or 2, ends the program before anything is opened.
  if (const auto status = ReadOptions(argc, argv, o)) return *status;

  // Who may ask: the community, and the SNMPv3 user with its keys.
  auto access = std::make_shared<AgentAccess>();
  // The default community is set before ReadUser, which may replace it from the file or reset it
  // for --no-community.
  access->community = kCommunity;
  std::optional<Credentials> user;
  if (const auto status = ReadUser(o, *access, user)) return *status;
  // This path only writes a configuration and exits before any key derivation, socket or change of
  // user; the community is empty when --no-community removed it. Afterwards the passphrases and
  // the text that held them are wiped.
  if (o.snmpdConf) {
    std::string config = NetSnmpConfig(KnownUpsObjects(), access->community.value_or(""));
    if (user) config += NetSnmpUsers({*user});
    std::fputs(config.c_str(), stdout);
    if (user) usm::WipePassphrases(*user);
    Wipe(config);
    return 0;
  }
  // Keys are derived from the passphrases before listening; a user they cannot be derived for
  // counts as unusable credentials, status 2.
  if (user) {
    std::string why;
    access->user = ServedUserKeys(*user, &why);
    if (!access->user) {
      std::fprintf(stderr, "upsprobe-sim: cannot serve the SNMPv3 user: %s\n", why.c_str());
      return 2;
    }
  }

  // The text of what is served, used by the log lines and, for a single UPS, in its engine ID.
  const std::string served = o.fleet ? o.fleetText : IpAddressText(o.address);
  ListenError error;
  // A fleet opens one socket per address of the range; a single UPS opens one on its address.
  auto server = o.fleet ? SimServer::ListenOnRange(*o.fleet, o.port, &error)
                        : SimServer::Listen(o.address, o.port, &error);
  if (!server) {
    // Too many addresses is a fault of the --fleet value, so it exits 2 as wrong usage; any other
    // listen failure exits 1.
    if (error.failure == ListenFailure::kTooManyAddresses) {
      return UsageError("--fleet: " + served + ": " + error.text);
    }
    std::fprintf(stderr, "upsprobe-sim: cannot listen on %s\n", error.text.c_str());
    return 1;
  }
  // Never root while reading what the network sends.
  if (std::string why; !GiveUpRoot(&why)) {
    std::fprintf(stderr, "upsprobe-sim: %s\n", why.c_str());
    return 1;
  }
  // Handed to Serve, which returns once it reports a stop.
  const StopSignals stop;

  // The port is taken from the server, since 0 asks the system for a free one; the start time is
  // taken after the change of user and is the base of the engine time in seconds.
  access->port = server->port();
  access->started = std::chrono::steady_clock::now();
  // The name is cut to 40 characters through LogText, and no passphrase is logged.
  if (access->user) {
    std::fprintf(stderr, "upsprobe-sim: SNMPv3 user %s at %s%s\n",
                 LogText(access->user->userName, 40).c_str(),
                 std::string(NameOf(kSecurityLevelNames, access->user->level)).c_str(),
                 access->community ? "" : "; SNMPv1 and v2c are not answered");
  }
  std::fprintf(stderr, "upsprobe-sim: serving on %s port %u (seed %llu, pid %d)\n", served.c_str(),
               static_cast<unsigned>(server->port()), static_cast<unsigned long long>(o.seed),
               static_cast<int>(::getpid()));
  if (o.kind.mib == Mib::kUpsMib) {
    std::fprintf(stderr, "upsprobe-sim: the UPS-MIB's objects, %u line%s, sysObjectID %s\n",
                 o.kind.lines, o.kind.lines == 1 ? "" : "s",
                 SimulatedSysObjectId(o.kind.mib).c_str());
  }
  if (o.power.outage) {
    std::string where;
    // The K-th address counted from 1 sits at offset K - 1, so K = 4 prints offsets 3, 7, ...; the
    // 64-bit product keeps 2K - 1 from wrapping for the largest K.
    if (o.outageEvery > 1) {
      const std::uint32_t k = o.outageEvery;
      where = " at offsets " + std::to_string(k - 1) + ", " +
              std::to_string(2 * std::uint64_t{k} - 1) + ", ... of the range";
    }
    std::fprintf(stderr, "upsprobe-sim: the mains fail %lld s after the start, for %lld s%s\n",
                 static_cast<long long>(o.power.outage->start.count()),
                 static_cast<long long>(o.power.outage->duration.count()), where.c_str());
  }
  const auto delay = std::chrono::milliseconds(o.delayMs);
  // The maximum turns an outageEvery of 0, not given, into 1, so every address then loses its
  // mains.
  if (o.fleet) {
    SimulatedFleet fleet(*o.fleet, o.seed, o.silentEvery, 1024, access, o.power,
                         std::max<std::uint32_t>(o.outageEvery, 1), o.kind);
    server->Serve(fleet, delay, stop);
  } else {
    SimulatedUps ups(o.seed, "upsprobe-sim", access,
                     SimulatorEngineId(served + ":" + std::to_string(server->port())), o.power,
                     o.kind);
    server->Serve(ups, delay, stop);
  }
  // Reached only after Serve returns on a stop, which the help text names as exit status 0.
  std::fputs("upsprobe-sim: stopped\n", stderr);
  return 0;
}
