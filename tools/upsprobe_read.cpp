// upsprobe-read: readings of one or many UPSes from a terminal, a script or
// a monitoring system: the window's read-out, JSON, the Prometheus text
// format, or a monitoring-plugin check.
#include <getopt.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "probe/probe.h"
#include "report/report.h"
#include "snmp/engine.h"
#include "snmp/snmp.h"
#include "support/shown_text.h"
#include "support/support.h"

namespace {

using upsprobe::CheckState;

constexpr const char* kUsage =
    "Usage: upsprobe-read [OPTION]... HOST...\n"
    "Reads each UPS at HOST over SNMPv1 once, the nine objects the upsprobe window\n"
    "reads, and prints the readings. All hosts and their objects are asked at the\n"
    "same time; the output keeps the order in which the hosts were given.\n"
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

// Prints each line as it is made, unchanged, as the window shows it.
class StdoutView final : public upsprobe::ProbeView {
 public:
  std::string HostText() override { return {}; }
  void ClearLines() override {}
  void AppendLine(const std::string& octets) override {
    // One line, whatever the UPS sent: nothing in it drives the terminal.
    const std::string line = upsprobe::ShownText(octets);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void SetScreenCursor(upsprobe::ScreenCursor) override {}
};

// A decimal number in [low, high].
bool Number(const char* text, long low, long high, long& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

int UsageError(const char* message, const char* argument) {
  if (message != nullptr) std::fprintf(stderr, "upsprobe-read: %s '%s'\n", message, argument);
  std::fputs("Try 'upsprobe-read --help' for more information.\n", stderr);
  return 2;
}

void ReportFailures(const upsprobe::HostReading& reading) {
  for (const upsprobe::ReadingRow& row : upsprobe::kReadings) {
    const auto& result = reading.row(row.id);
    if (!result.asked || result.result.ok()) continue;
    std::fprintf(stderr, "upsprobe-read: %s: %s (%s): %s\n",
                 upsprobe::ShownText(reading.host).c_str(), row.name, row.oid,
                 upsprobe::DescribeQueryError(result.result).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  long port = upsprobe::kSNMPPort;
  long timeout = upsprobe::kSNMPTimeout.count();
  long parallel = static_cast<long>(upsprobe::kDefaultHostsInFlight);
  long retries = 0;
  std::string format = "text";
  const char* output = nullptr;
  bool check = false;
  bool verbose = false;
  upsprobe::CheckThresholds limits;

  enum {
    kWarningRuntime = 256,
    kCriticalRuntime,
    kWarningCapacity,
    kCriticalCapacity,
    kWarningLoad,
    kCriticalLoad,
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
                            {"timeout", required_argument, nullptr, 't'},
                            {"retries", required_argument, nullptr, 'r'},
                            {"parallel", required_argument, nullptr, 'j'},
                            {"verbose", no_argument, nullptr, 'v'},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, 'V'},
                            {nullptr, 0, nullptr, 0}};
  for (;;) {
    const int opt = ::getopt_long(argc, argv, "f:o:cp:t:r:j:vhV", options, nullptr);
    if (opt == -1) break;
    long value = 0;
    const auto threshold = [&](int& limit, long high) {
      if (!Number(optarg, 0, high, value)) return false;
      limit = static_cast<int>(value);
      return true;
    };
    bool ok = true;
    switch (opt) {
      case 'f':
        format = optarg;
        ok = format == "text" || format == "json" || format == "prometheus";
        break;
      case 'o':
        output = std::string_view(optarg) == "-" ? nullptr : optarg;
        ok = *optarg != '\0';
        break;
      case 'c':
        check = true;
        break;
      case kWarningRuntime:
        ok = threshold(limits.warningRuntimeMinutes, 100000);
        break;
      case kCriticalRuntime:
        ok = threshold(limits.criticalRuntimeMinutes, 100000);
        break;
      case kWarningCapacity:
        ok = threshold(limits.warningCapacity, 100);
        break;
      case kCriticalCapacity:
        ok = threshold(limits.criticalCapacity, 100);
        break;
      case kWarningLoad:
        ok = threshold(limits.warningLoad, 1000);
        break;
      case kCriticalLoad:
        ok = threshold(limits.criticalLoad, 1000);
        break;
      case 'p':
        ok = Number(optarg, 1, 65535, port);
        break;
      case 't':
        ok = Number(optarg, 1, 3600000, timeout);
        break;
      case 'r':
        ok = Number(optarg, 0, 100, retries);
        break;
      case 'j':
        ok = Number(optarg, 1, 1000000, parallel);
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
        return UsageError(nullptr, nullptr);
    }
    if (!ok) return UsageError("invalid value", optarg);
  }
  // Each warning threshold must lie on the safe side of its critical one.
  const auto thresholdOrderError = [](const char* what, int warning, int critical) {
    std::fprintf(stderr, "upsprobe-read: the warning %s (%d) is beyond the critical one (%d)\n",
                 what, warning, critical);
    return UsageError(nullptr, nullptr);
  };
  if (limits.warningRuntimeMinutes < limits.criticalRuntimeMinutes) {
    return thresholdOrderError("run time", limits.warningRuntimeMinutes,
                               limits.criticalRuntimeMinutes);
  }
  if (limits.warningCapacity < limits.criticalCapacity) {
    return thresholdOrderError("capacity", limits.warningCapacity, limits.criticalCapacity);
  }
  if (limits.warningLoad > limits.criticalLoad) {
    return thresholdOrderError("load", limits.warningLoad, limits.criticalLoad);
  }
  const std::vector<std::string> hosts(argv + optind, argv + argc);
  if (hosts.empty()) {
    std::fputs("upsprobe-read: no HOST given\n", stderr);
    return UsageError(nullptr, nullptr);
  }

  // A large fleet needs a descriptor per host in flight; the engine keeps
  // within whatever limit there is, this makes it as high as allowed.
  upsprobe::RaiseDescriptorLimit();
  upsprobe::EngineOptions engine;
  engine.port = static_cast<std::uint16_t>(port);
  engine.timeout = std::chrono::milliseconds(timeout);
  engine.retries = static_cast<unsigned>(retries);
  engine.maxHostsInFlight = static_cast<std::size_t>(parallel);

  // One host read out to the terminal: its lines as the window writes them.
  if (hosts.size() == 1 && format == "text" && !check && output == nullptr) {
    StdoutView view;
    const auto reading = upsprobe::ReadHost(hosts.front(), engine, &view);
    if (verbose) ReportFailures(reading);
    return reading.complete ? 0 : 1;
  }

  const auto readings = upsprobe::ReadHosts(hosts, engine);
  if (verbose) {
    for (const auto& reading : readings) ReportFailures(reading);
  }
  std::string text;
  int status = 0;
  if (check) {
    CheckState worst = CheckState::kOk;
    for (const auto& reading : readings) {
      const auto result = upsprobe::Check(reading, limits);
      worst = upsprobe::Worst(worst, result.state);
      if (hosts.size() > 1) text += upsprobe::ShownText(reading.host) + ": ";
      text += result.line + "\n";
    }
    status = static_cast<int>(worst);
  } else {
    for (const auto& reading : readings) {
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
