// upsprobe-read: readings of one or many UPSes from a terminal, a script or
// a monitoring system: the window's read-out, JSON, the Prometheus text
// format, or a monitoring-plugin check.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/host_security.h"
#include "engine/engine.h"
#include "engine/query.h"
#include "net/descriptors.h"
#include "readout/readout.h"
#include "support/shown_text.h"
#include "support/support.h"
#include "ups/catalogue.h"

namespace {

using upsprobe::CheckState;

constexpr const char* kUsage =
    "Usage: upsprobe-read [OPTION]... HOST...\n"
    "Reads each UPS at HOST once, the nine values the upsprobe window reads and\n"
    "the UPS's state (on battery, battery low, ...), and prints the readings:\n"
    "from APC's PowerNet objects, or from the standard UPS-MIB (RFC 1628) of\n"
    "every other maker's card, whichever the UPS speaks. All hosts and their\n"
    "objects are asked at the same time; the output keeps the order in which\n"
    "the hosts were given. HOST is a name, an IPv4 address, or an IPv6\n"
    "address, bare or in brackets ([2001:db8::1]).\n"
    "\n"
    "  -f, --format=FORMAT     text (the window's read-out, the default), json,\n"
    "                          or prometheus (node_exporter's textfile format)\n"
    "  -o, --output=FILE       replace FILE with the output, atomically: only a\n"
    "                          regular file, a new one or a symbolic link's target\n"
    "                          (anything else is an error); - is standard output\n"
    "  -c, --check             a monitoring-plugin check: one status line per\n"
    "                          host, exit status 0 OK, 1 WARNING, 2 CRITICAL,\n"
    "                          3 UNKNOWN (no answer, or no run time)\n"
    "      --warning-runtime=MIN    run time below MIN minutes is a WARNING (15)\n"
    "      --critical-runtime=MIN   run time below MIN minutes is CRITICAL (5)\n"
    "      --warning-capacity=PCT   battery capacity below PCT % is a WARNING (50)\n"
    "      --critical-capacity=PCT  battery capacity below PCT % is CRITICAL (25)\n"
    "      --warning-load=PCT       output load above PCT % is a WARNING (80)\n"
    "      --critical-load=PCT      output load above PCT % is CRITICAL (90)\n"
    "  -p, --port=PORT         the agents' UDP port (default 161)\n"
    "      --snmp-version=V    1 (the default), 2c, or 3 (an SNMPv3 user from the\n"
    "                          configuration file)\n"
    "      --community=NAME    the community for versions 1 and 2c (mirkot)\n"
    "      --auth=NAME         ask every host with the configuration's auth NAME\n"
    "      --config=FILE       the configuration file of communities and SNMPv3\n"
    "                          users (else $XDG_CONFIG_HOME/upsprobe/upsprobe.yml,\n"
    "                          else /etc/upsprobe/upsprobe.yml); it picks each\n"
    "                          host's auth by its hosts: and default_auth. No\n"
    "                          passphrase is ever given on the command line.\n"
    "  -m, --mib=MIB           the objects to read: auto (the default: APC's\n"
    "                          PowerNet objects when sysObjectID says APC, else\n"
    "                          the standard UPS-MIB of RFC 1628), apc, ups-mib\n"
    "                          (else each host's mib: in the configuration)\n"
    "  -t, --timeout=MS        wait at most MS milliseconds for each reply, and for\n"
    "                          the host names' addresses (default 5000)\n"
    "  -r, --retries=N         ask again up to N times when a reply does not come\n"
    "                          within the timeout (default 0)\n"
    "  -j, --parallel=N        read at most N hosts at the same time (default 1024;\n"
    "                          fewer when the open-file limit allows fewer)\n"
    "  -v, --verbose           say on standard error why each missing value is\n"
    "                          missing\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when every host's run-time line was read, 1 when one was\n"
    "not (or FILE could not be written), 2 for wrong usage; with --check, the\n"
    "worst state of all hosts.\n";

// A null message prints only the hint. The return value 2 is the wrong-usage exit status.
int UsageError(const char* message) {
  if (message != nullptr) std::fprintf(stderr, "upsprobe-read: %s\n", message);
  std::fputs("Try 'upsprobe-read --help' for more information.\n", stderr);
  return 2;
}

// How to write the SNMPv3 user --snmp-version 3 asks for.
constexpr const char* kV3Hint =
    "upsprobe-read: --snmp-version 3 needs an SNMPv3 user from a configuration file\n"
    "(--config FILE, else $XDG_CONFIG_HOME/upsprobe/upsprobe.yml, else\n"
    "/etc/upsprobe/upsprobe.yml, readable by you alone: chmod 600 FILE), such as:\n"
    "  auths:\n"
    "    ups:\n"
    "      version: 3\n"
    "      username: monitor\n"
    "      security_level: authPriv\n"
    "      auth_protocol: SHA256\n"
    "      password: \"an auth passphrase\"\n"
    "      priv_protocol: AES\n"
    "      priv_password: \"a priv passphrase\"\n"
    "  default_auth: ups\n"
    "then pick it with default_auth, hosts: or --auth ups.\n";

// Prints the message, then treats the configuration problem as wrong usage, which is exit status
// 2.
int ConfigError(const std::string& message) {
  std::fprintf(stderr, "upsprobe-read: %s\n", message.c_str());
  return UsageError(nullptr);
}

// Why values are missing, on standard error: once for the host when every
// object it was asked for failed the same way (a silent agent, a name
// with no address), else once per object.
void ReportFailures(const upsprobe::HostReading& reading) {
  const std::string host = upsprobe::ShownText(reading.host);
  // These are pointers into reading.samples, valid only while reading lives.
  std::vector<std::pair<const upsprobe::Sample*, std::string>> failures;
  std::size_t asked = 0;
  for (const upsprobe::Sample& sample : reading.samples) {
    // Samples that were never asked count neither as failures nor toward asked.
    if (!sample.asked) continue;
    // A card without the state or identity objects simply has none to tell.
    const bool ofTheNine =
        sample.quantity &&
        upsprobe::FindReading(upsprobe::Reading(*sample.quantity).oid) != nullptr;
    // A non-nine object the agent lacks is neither reported nor counted; any other error on it
    // still is.
    if (!ofTheNine && upsprobe::AgentLacksObject(sample.result)) continue;
    ++asked;
    if (!sample.result.ok()) {
      failures.emplace_back(&sample, upsprobe::DescribeQueryError(sample.result));
    } else if (ofTheNine && sample.quantity != upsprobe::ReadingId::SysName) {
      // Answered, but no value to use.
      const upsprobe::Measured measured = upsprobe::Measure(sample);
      // The object answered, but Measure found no usable amount, so its leftOut reason becomes the
      // message. SysName is never measured.
      if (!measured.amount) {
        failures.emplace_back(&sample, std::string(upsprobe::ReasonOf(measured.leftOut).sentence));
      }
    }
  }
  // One host-wide line needs more than one failure, every counted object failing, and the same
  // message each time. For example, nine identical timeouts give one line, while a single timeout,
  // or eight timeouts and one other error, are listed per object.
  const bool hostWide = failures.size() > 1 && failures.size() == asked &&
                        std::all_of(failures.begin(), failures.end(), [&](const auto& failure) {
                          return failure.second == failures.front().second;
                        });
  if (hostWide) {
    std::fprintf(stderr, "upsprobe-read: %s: %s\n", host.c_str(), failures.front().second.c_str());
    return;
  }
  // Each line names the host, the object and its OID, then the reason.
  for (const auto& [sample, why] : failures) {
    std::fprintf(stderr, "upsprobe-read: %s: %s (%s): %s\n", host.c_str(),
                 std::string(sample->object).c_str(), sample->oid.c_str(), why.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Port, timeout and parallelism start from the engine's constants, and the thresholds from
  // CheckThresholds' own defaults.
  long port = upsprobe::kSNMPPort;
  long timeout = upsprobe::kSNMPTimeout.count();
  long parallel = static_cast<long>(upsprobe::kDefaultHostsInFlight);
  long retries = 0;
  std::string format = "text";
  const char* output = nullptr;
  bool check = false;
  bool verbose = false;
  upsprobe::CheckThresholds limits;
  // Empty: not given.
  std::string snmpVersion;
  std::string community;
  // Records whether --community was given, because asking.community is only set below when it was.
  bool communityGiven = false;
  std::string authName;
  std::string configFile;
  // Stays unset when --mib is not given; the help says each host's mib: in the configuration then
  // applies.
  std::optional<upsprobe::Mib> mib;

  // Codes from 256 upward stay clear of the short option characters.
  enum {
    kWarningRuntime = 256,
    kCriticalRuntime,
    kWarningCapacity,
    kCriticalCapacity,
    kWarningLoad,
    kCriticalLoad,
    kSnmpVersion,
    kCommunityOption,
    kAuth,
    kConfig,
  };
  const option options[] = {{"format", required_argument, nullptr, 'f'},
                            {"output", required_argument, nullptr, 'o'},
                            {"check", no_argument, nullptr, 'c'},
                            {"warning-runtime", required_argument, nullptr, kWarningRuntime},
                            {"critical-runtime", required_argument, nullptr, kCriticalRuntime},
                            {"warning-capacity", required_argument, nullptr, kWarningCapacity},
                            {"critical-capacity", required_argument, nullptr, kCriticalCapacity},
                            {"warning-load", required_argument, nullptr, kWarningLoad},
                            {"critical-load", required_argument, nullptr, kCriticalLoad},
                            {"port", required_argument, nullptr, 'p'},
                            {"snmp-version", required_argument, nullptr, kSnmpVersion},
                            {"community", required_argument, nullptr, kCommunityOption},
                            {"auth", required_argument, nullptr, kAuth},
                            {"config", required_argument, nullptr, kConfig},
                            {"mib", required_argument, nullptr, 'm'},
                            {"timeout", required_argument, nullptr, 't'},
                            {"retries", required_argument, nullptr, 'r'},
                            {"parallel", required_argument, nullptr, 'j'},
                            {"verbose", no_argument, nullptr, 'v'},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'},
                            {nullptr, 0, nullptr, 0}};
  for (;;) {
    // In this string, a colon after a letter marks a short option that takes an argument.
    const int opt = ::getopt_long(argc, argv, "f:o:cp:m:t:r:j:vhV", options, nullptr);
    if (opt == -1) break;
    // What is wrong with the option's value; empty when nothing is.
    std::string problem;
    // Writes the parsed value into into within [low, high]. On failure it sets problem for the
    // check after the switch.
    const auto number = [&](long& into, long low, long high) {
      if (!upsprobe::ParseDecimalArgument(optarg, low, high, into)) {
        problem = upsprobe::NotANumberFrom(low, high);
      }
    };
    // Parses into a local first, so limit keeps its previous value when the input is rejected.
    const auto threshold = [&](int& limit, long high) {
      long value = 0;
      number(value, 0, high);
      if (problem.empty()) limit = static_cast<int>(value);
    };
    // The value is stored before it is checked; a rejected value is never used because main
    // returns.
    const auto oneOf = [&](std::string& into, std::initializer_list<std::string_view> choices,
                           const char* said) {
      into = optarg;
      if (std::find(choices.begin(), choices.end(), into) == choices.end()) {
        problem = std::string("is not one of ") + said;
      }
    };
    const auto text = [&](std::string& into) {
      into = optarg;
      if (into.empty()) problem = "is empty";
    };
    switch (opt) {
      case 'f':
        oneOf(format, {"text", "json", "prometheus"}, "text, json, prometheus");
        break;
      case 'o':
        // "-" leaves output null, which means standard output below. A later -o replaces an
        // earlier one.
        output = std::string_view(optarg) == "-" ? nullptr : optarg;
        if (*optarg == '\0') problem = "is empty";
        break;
      case 'c':
        check = true;
        break;
      case kWarningRuntime:
        // Run-time thresholds may reach 100000 minutes, capacity thresholds 100 % and load
        // thresholds 1000 %.
        threshold(limits.warningRuntimeMinutes, 100000);
        break;
      case kCriticalRuntime:
        threshold(limits.criticalRuntimeMinutes, 100000);
        break;
      case kWarningCapacity:
        threshold(limits.warningCapacity, 100);
        break;
      case kCriticalCapacity:
        threshold(limits.criticalCapacity, 100);
        break;
      case kWarningLoad:
        threshold(limits.warningLoad, 1000);
        break;
      case kCriticalLoad:
        threshold(limits.criticalLoad, 1000);
        break;
      case 'p':
        // This range keeps the later casts to uint16_t lossless.
        number(port, 1, 65535);
        break;
      case kSnmpVersion:
        oneOf(snmpVersion, {"1", "2c", "3"}, "1, 2c, 3");
        break;
      case kCommunityOption:
        text(community);
        communityGiven = true;
        break;
      case kAuth:
        text(authName);
        break;
      case kConfig:
        text(configFile);
        break;
      case 'm':
        // ParseMib gives no value for anything but the three names.
        mib = upsprobe::ParseMib(optarg);
        if (!mib) problem = "is not one of auto, apc, ups-mib";
        break;
      case 't':
        number(timeout, 1, 3600000);
        break;
      case 'r':
        // Retries may be 0 to 100. A parallel value up to 1000000 is accepted, and the engine may
        // still run fewer hosts at once.
        number(retries, 0, 100);
        break;
      case 'j':
        number(parallel, 1, 1000000);
        break;
      case 'v':
        verbose = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("upsprobe-read %s\n", upsprobe::GetVersionText().c_str());
        return 0;
      default:
        // getopt_long has already printed what was wrong with the option.
        return UsageError(nullptr);
    }
    // The name is looked up by option code, so a bad -p value is reported under --port.
    if (!problem.empty()) {
      return UsageError(
          upsprobe::OptionValueError(std::string("--") + upsprobe::LongOptionName(options, opt),
                                     optarg, problem)
              .c_str());
    }
  }
  // Each warning threshold must lie on the safe side of its critical one.
  const auto thresholdOrderError = [](const char* what, int warning, int critical) {
    std::fprintf(stderr, "upsprobe-read: the warning %s (%d) is beyond the critical one (%d)\n",
                 what, warning, critical);
    return UsageError(nullptr);
  };
  // Less run time is worse, so the warning threshold must be at least the critical one; equal
  // values pass. The defaults 15 and 5 pass, but --warning-runtime=3 alone fails against the
  // default 5.
  if (limits.warningRuntimeMinutes < limits.criticalRuntimeMinutes) {
    return thresholdOrderError("run time", limits.warningRuntimeMinutes,
                               limits.criticalRuntimeMinutes);
  }
  // Capacity follows the same rule: the defaults 50 and 25 pass.
  if (limits.warningCapacity < limits.criticalCapacity) {
    return thresholdOrderError("capacity", limits.warningCapacity, limits.criticalCapacity);
  }
  // More load is worse, so the warning threshold must not exceed the critical one: the defaults 80
  // and 90 pass.
  if (limits.warningLoad > limits.criticalLoad) {
    return thresholdOrderError("load", limits.warningLoad, limits.criticalLoad);
  }
  // Every argument after the options is a host, kept in order with repeats included.
  const std::vector<std::string> hosts(argv + optind, argv + argc);
  if (hosts.empty()) {
    std::fputs("upsprobe-read: no HOST given\n", stderr);
    return UsageError(nullptr);
  }

  upsprobe::SecurityOptions asking;
  asking.snmpVersion = snmpVersion;
  if (communityGiven) asking.community = community;
  asking.authName = authName;
  asking.configFile = configFile;
  asking.port = static_cast<std::uint16_t>(port);
  asking.mib = mib;
  // Chooses each host's credentials and mib from the options and the configuration. When it fails,
  // either a v3 user is missing or error explains why.
  const upsprobe::SecurityChoice chosen = upsprobe::ChooseSecurities(hosts, asking);
  if (!chosen) {
    if (chosen.needsV3User) {
      std::fputs(kV3Hint, stderr);
      return UsageError(nullptr);
    }
    return ConfigError(chosen.error);
  }

  // A large fleet needs a descriptor per host in flight; the engine keeps
  // within whatever limit there is, this makes it as high as allowed.
  upsprobe::RaiseDescriptorLimit();
  upsprobe::EngineOptions engine;
  engine.port = static_cast<std::uint16_t>(port);
  engine.timeout = std::chrono::milliseconds(timeout);
  engine.retries = static_cast<unsigned>(retries);
  engine.maxHostsInFlight = static_cast<std::size_t>(parallel);

  // Resolves names with LookUpHosts and reads each host with its chosen securities and mib, giving
  // one HostReading per host.
  const auto readings =
      upsprobe::ReadHosts(hosts, engine, upsprobe::LookUpHosts, chosen.securities, chosen.mibs);
  // Failure reports go to standard error before any output is written.
  if (verbose) {
    for (const auto& reading : readings) ReportFailures(reading);
  }
  std::string text;
  int status = 0;
  // With --check, the format is ignored and each host gets one status line.
  if (check) {
    CheckState worst = CheckState::kOk;
    for (const auto& reading : readings) {
      const auto result = upsprobe::Check(reading, limits);
      worst = upsprobe::Worst(worst, result.state);
      // The host prefix appears only when several hosts are checked, so a single check prints just
      // the plain line.
      if (hosts.size() > 1) text += upsprobe::ShownText(reading.host) + ": ";
      text += result.line + "\n";
    }
    // The numeric value of the worst CheckState becomes the exit status.
    status = static_cast<int>(worst);
  } else {
    for (const auto& reading : readings) {
      // Any incomplete reading makes the exit status 1, whatever the format.
      if (!reading.complete) status = 1;
    }
    if (format == "json") {
      text = upsprobe::FormatJson(readings);
    } else if (format == "prometheus") {
      text = upsprobe::FormatPrometheus(readings);
    } else {
      text = upsprobe::FormatText(readings);
    }
  }
  // When FILE cannot be replaced, the status computed above is dropped: the exit status is 1, or
  // UNKNOWN in check mode.
  if (output != nullptr) {
    const upsprobe::SaveResult saved = upsprobe::ReplaceTextFile(text, output);
    if (!saved.ok) {
      std::fprintf(stderr, "upsprobe-read: cannot write %s: %s\n", output, saved.error.c_str());
      return check ? static_cast<int>(CheckState::kUnknown) : 1;
    }
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  return status;
}
