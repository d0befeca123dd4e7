// upsprobe-exporter: Prometheus's multi-target exporter for UPSes. Each
// scrape of /probe?target=HOST reads one UPS.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/core_dumps.h"
#include "config/config.h"
#include "engine/engine.h"
#include "exporter/engine_prober.h"
#include "exporter/exporter.h"
#include "net/descriptors.h"
#include "support/shown_text.h"
#include "support/support.h"

namespace {

using upsprobe::exporter::AllowList;

// This is only text: the defaults it states are set elsewhere, and changing one in code leaves
// this text unchanged.
constexpr const char* kUsage =
    "Usage: upsprobe-exporter [OPTION]...\n"
    "Serves Prometheus's multi-target exporter pattern for UPSes: each scrape of\n"
    "/probe?target=HOST[:PORT] reads one UPS and answers its samples (as\n"
    "upsprobe-read --format prometheus, and upsprobe_probe_success); /metrics\n"
    "answers the exporter's own. A probe's auth=NAME picks the configuration's\n"
    "credentials of that name; without it the target's by hosts: and default_auth,\n"
    "else SNMPv1 with the community mirkot. Each UPS is read through APC's objects\n"
    "or the standard UPS-MIB, whichever it speaks; mib=auto|apc|ups-mib (or\n"
    "module=) says which, as does a host's mib: in the configuration.\n"
    "\n"
    "      --web.listen-address=ADDRESS:PORT\n"
    "                          listen here (default 127.0.0.1:11161)\n"
    "      --web.host=NAME     answer requests for NAME too; repeatable. Without\n"
    "                          it a request's Host must be an address or\n"
    "                          localhost: other names get 403\n"
    "      --web.max-connections-per-client=N\n"
    "                          connections from one address at once (default 256)\n"
    "      --allow=ENTRY       allow probing ENTRY: a host name, an address or a\n"
    "                          CIDR range; repeatable. Without it every target may\n"
    "                          be probed, which is allowed only on loopback\n"
    "      --allow-file=FILE   one ENTRY a line (# starts a comment)\n"
    "  -t, --timeout=MS        wait at most MS milliseconds for each reply\n"
    "                          (default 5000; less when Prometheus's scrape\n"
    "                          timeout is shorter)\n"
    "  -r, --retries=N         ask again N times when no reply comes (default 0)\n"
    "      --max-probes=N      probes at the same time; more get 503 (default 256)\n"
    "      --config=FILE       communities and SNMPv3 users (YAML, as upsprobe-read\n"
    "                          reads them); readable by the exporter's user alone.\n"
    "                          Without it, $CREDENTIALS_DIRECTORY/upsprobe.yml\n"
    "                          where systemd hands the service one\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "It never runs as root. Exit status: 0 when stopped by SIGTERM or SIGINT,\n"
    "1 when it cannot listen, 2 for wrong usage.\n";

// Prints the message only when it is non-empty, then the hint. It returns 2, the wrong-usage
// status the help promises.
int UsageError(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "upsprobe-exporter: %s\n", message.c_str());
  std::fputs("Try 'upsprobe-exporter --help' for more information.\n", stderr);
  return 2;
}

// Adds the file's entries one by one and stops at the first rejected entry. Entries added before
// the failure stay in allow, and why then carries path:line: 'entry' problem.
bool AddAllowFile(AllowList& allow, const char* path, std::string& why) {
  std::ifstream file(path);
  if (!file) {
    why = std::string("cannot read ") + path;
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    // When the line has no '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    // Trims spaces, tabs and the carriage return a CRLF file leaves. Blank and comment-only lines
    // are skipped but still counted, so the reported numbers match the file.
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    const std::string entry = line.substr(first, last - first + 1);
    std::string problem;
    if (!allow.Add(entry, &problem)) {
      why = std::string(path) + ":" + std::to_string(number) + ": '" + upsprobe::ShownText(entry) +
            "' " + problem;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // It holds the configuration's communities and SNMPv3 keys, and the
  // communities of the probes it is asked for.
  upsprobe::ForbidCoreDumps();
  std::setlocale(LC_ALL, "");
  upsprobe::exporter::ExporterOptions options;
  // Comes from the running program's own version note, and is empty when it has none.
  options.version = upsprobe::GetVersionText();
  // Codes from 256 upward cannot clash with the characters getopt_long returns for -t, -r, -h and
  // -V.
  enum { kListen = 256, kWebHost, kPerClient, kAllow, kAllowFile, kMaxProbes, kConfig };
  std::string configFile;
  const option longOptions[] = {
      {"web.listen-address", required_argument, nullptr, kListen},
      {"web.host", required_argument, nullptr, kWebHost},
      {"web.max-connections-per-client", required_argument, nullptr, kPerClient},
      {"allow", required_argument, nullptr, kAllow},
      {"allow-file", required_argument, nullptr, kAllowFile},
      {"timeout", required_argument, nullptr, 't'},
      {"retries", required_argument, nullptr, 'r'},
      {"max-probes", required_argument, nullptr, kMaxProbes},
      {"config", required_argument, nullptr, kConfig},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  for (;;) {
    // getopt_long reports unknown options and missing arguments itself and returns '?', which
    // reaches the default case.
    const int opt = ::getopt_long(argc, argv, "t:r:hV", longOptions, nullptr);
    if (opt == -1) break;
    // What is wrong with the option's value; empty when nothing is.
    std::string problem;
    long value = 0;
    // Parses optarg into value within [low, high]. On failure it sets problem, which the check
    // after the switch reports.
    const auto number = [&](long low, long high) {
      const bool ok = upsprobe::ParseDecimalArgument(optarg, low, high, value);
      if (!ok) problem = upsprobe::NotANumberFrom(low, high);
      return ok;
    };
    switch (opt) {
      case kListen: {
        // A port of 0 means no :PORT was given, so a bare ADDRESS is rejected below. The host must
        // be a literal address, not a name.
        const auto address = upsprobe::exporter::ParseTarget(optarg, 0);
        if (!address || address->port == 0 || !upsprobe::ParseIpAddress(address->host)) {
          problem = "is not an ADDRESS:PORT to listen on";
          break;
        }
        options.listenHost = address->host;
        options.listenPort = address->port;
        break;
      }
      case kWebHost:
        // Add writes any complaint into problem, and it is reported after the switch.
        options.hostNames.Add(optarg, &problem);
        break;
      case kPerClient:
        // The upper bound is options.maxConnections as it stands here. No option changes it, so it
        // is the ExporterOptions default.
        if (number(1, static_cast<long>(options.maxConnections))) {
          options.maxConnectionsPerClient = static_cast<std::size_t>(value);
        }
        break;
      case kAllow:
        options.allow.Add(optarg, &problem);
        break;
      case kAllowFile: {
        std::string why;
        // Returns at once rather than through problem, because why names the file and line, not
        // the option's value.
        if (!AddAllowFile(options.allow, optarg, why)) return UsageError("--allow-file: " + why);
        break;
      }
      case 't':
        // The timeout must lie between 1 ms and one hour.
        if (number(1, 3600000)) options.timeout = std::chrono::milliseconds(value);
        break;
      case 'r':
        if (number(0, 10)) options.retries = static_cast<unsigned>(value);
        break;
      case kMaxProbes:
        if (number(1, 100000)) options.maxProbes = static_cast<std::size_t>(value);
        break;
      case kConfig:
        configFile = optarg;
        if (configFile.empty()) problem = "is empty";
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("upsprobe-exporter %s\n", options.version.c_str());
        return 0;
      default:
        return UsageError("");
    }
    // The name is looked up by option code, so a bad -t value is reported as --timeout.
    if (!problem.empty()) {
      return UsageError(upsprobe::OptionValueError(
          std::string("--") + upsprobe::LongOptionName(longOptions, opt), optarg, problem));
    }
  }
  if (optind < argc) {
    return UsageError("unexpected argument '" + upsprobe::ShownText(argv[optind]) + "'");
  }
  // This check runs after parsing, so --help and --version still answer when run as root.
  if (::geteuid() == 0) {
    std::fputs(
        "upsprobe-exporter: refusing to run as root: it reads what any client asks of the\n"
        "network and needs no privilege; run it as an unprivileged user (the systemd\n"
        "unit uses DynamicUser=yes)\n",
        stderr);
    return 1;
  }
  const auto listen = upsprobe::ParseIpAddress(options.listenHost);
  const bool loopback =
      listen && ((listen->family == AF_INET && listen->bytes.s6_addr[0] == 127) ||
                 (listen->family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&listen->bytes)));
  if (options.allow.empty() && !loopback) {
    return UsageError(
        "listening beyond loopback makes the exporter an SNMP proxy for whoever reaches it: "
        "say which targets it may probe with --allow or --allow-file");
  }

  // Under systemd, the configuration LoadCredential= hands the service.
  if (configFile.empty()) configFile = upsprobe::ServiceCredentialFile();
  // When neither --config nor a service credential gives a file, securities stay unset and probes
  // use the fallbacks the help describes.
  if (!configFile.empty()) {
    // Each auth's keys made once; the file's secrets wiped as it goes.
    auto config = upsprobe::LoadConfig(configFile);
    if (!config) return UsageError(config.error);
    // A single immutable Securities is built here and shared by pointer.
    options.securities = std::make_shared<const upsprobe::Securities>(*config.value);
    // An auth that cannot be used is said now, not to a scraper.
    const auto errors = options.securities->Errors();
    if (!errors.empty()) {
      for (const std::string& error : errors) {
        std::fprintf(stderr, "upsprobe-exporter: %s\n", upsprobe::ShownText(error).c_str());
      }
      // An empty message prints only the hint, since each error was already printed above.
      return UsageError("");
    }
  }

  // Every scrape holds a connection and every probe a socket.
  upsprobe::RaiseDescriptorLimit();

  // SIGTERM and SIGINT end the wait below; no handler runs meanwhile.
  sigset_t stop;
  // The mask is set before Start, so any thread started afterwards inherits it and sigwait below
  // is what receives SIGTERM and SIGINT. With SIGPIPE ignored, writing to a client that hung up
  // fails with EPIPE instead of ending the process.
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  upsprobe::exporter::EngineProber prober(options.retries);
  upsprobe::exporter::Exporter exporter(options, prober);
  // Failing to start, typically because the address cannot be listened on, is exit status 1, with
  // the exporter's reason printed.
  if (!exporter.Start()) {
    std::fprintf(stderr, "upsprobe-exporter: %s\n", exporter.why().c_str());
    return 1;
  }
  // Reports the port the exporter itself gives after Start.
  std::fprintf(stderr, "upsprobe-exporter: listening on %s port %u\n", options.listenHost.c_str(),
               exporter.port());
  int signal = 0;
  ::sigwait(&stop, &signal);
  std::fputs("upsprobe-exporter: stopping\n", stderr);
  // The exporter is stopped before the prober it was built with.
  exporter.Stop();
  prober.Stop();
  return 0;
}
