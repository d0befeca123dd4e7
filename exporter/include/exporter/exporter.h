// upsprobe-exporter's HTTP side: Prometheus's multi-target exporter
// pattern. GET /probe?target=HOST[&auth=NAME] reads one UPS and answers its
// samples;
// GET /metrics answers the exporter's own; GET / a page linking both. A
// probe in progress holds no thread: its connection is suspended until the
// reading ends.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "engine/query.h"
#include "exporter/target.h"
#include "readout/readout.h"

namespace upsprobe::exporter {

// No well-known exporter listens here: the range Prometheus hands out to
// exporters, 9100 to 9999, is taken whole.
inline constexpr std::uint16_t kDefaultListenPort = 11161;
// Left of Prometheus's scrape timeout for the answer to reach it.
inline constexpr std::chrono::milliseconds kScrapeMargin{500};
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// What a probe request came to, as upsprobe_exporter_probes_total counts it.
enum class ProbeOutcomeKind { kSuccess, kFailure, kForbidden, kOverloaded, kBadRequest };

struct ProbeOutcomeRow {
  ProbeOutcomeKind outcome;
  std::string_view name;     // the outcome label
  std::string_view meaning;  // in the metric's help, when the name needs it
};

inline constexpr std::array kProbeOutcomes = {
    ProbeOutcomeRow{ProbeOutcomeKind::kSuccess, "success", ""},
    ProbeOutcomeRow{ProbeOutcomeKind::kFailure, "failure", "the UPS's run time was not read"},
    ProbeOutcomeRow{ProbeOutcomeKind::kForbidden, "forbidden", "target not allowed"},
    ProbeOutcomeRow{ProbeOutcomeKind::kOverloaded, "overloaded",
                    "too many probes at once, or one of the same target in progress"},
    ProbeOutcomeRow{ProbeOutcomeKind::kBadRequest, "bad_request", ""},
};
static_assert(static_cast<std::size_t>(kProbeOutcomes.back().outcome) + 1 == kProbeOutcomes.size(),
              "one row per outcome, in enum order");

// What became of one probe.
struct ProbeOutcome {
  bool forbidden = false;  // the name led to an address outside the allow list
  HostReading reading;
};
using ProbeDone = std::function<void(ProbeOutcome)>;

// Reads UPSes for the exporter without holding a thread while they answer.
class Prober {
 public:
  virtual ~Prober() = default;
  // Starts one reading of `target`, each attempt waiting `timeout`, asked
  // as `security` says (nullptr: SNMPv1 with the program's community). A
  // name is looked up first and, when `allow` is given, its address must
  // lie in it. `done` is called exactly once, from any thread, possibly
  // before Start returns.
  virtual void Start(const Target& target, std::chrono::milliseconds timeout,
                     const AllowList* allow, std::shared_ptr<const SnmpSecurity> security,
                     ProbeDone done) = 0;
  // SNMPv3 agents whose engine and keys are remembered now; from any thread.
  virtual std::size_t AgentsRemembered() const = 0;
};

// The least of the probe timeouts that ProbeTimeout takes from a scrape
// timeout: an attempt shorter than this is no reading of a UPS over a
// real network, only a datagram more.
inline constexpr std::chrono::milliseconds kLeastProbeTimeout{100};

struct ExporterOptions {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = kDefaultListenPort;     // 0: any free port
  AllowList allow;                                   // empty: every target
  std::chrono::milliseconds timeout = kSNMPTimeout;  // the most one attempt waits
  unsigned retries = 0;
  std::uint16_t snmpPort = kSNMPPort;  // a target's port where it names none
  std::size_t maxProbes = 256;         // probes at once; more get 503
  std::size_t maxConnections = 1024;
  // Connections from one client address: a quarter of the whole, so that
  // one client cannot take them all, and as many as --max-probes so that
  // one Prometheus can still keep every probe busy.
  std::size_t maxConnectionsPerClient = 256;
  HostNames hostNames;  // what a Host header may name besides addresses and localhost
  std::chrono::seconds clientTimeout{10};    // an idle or slow client is dropped
  std::size_t maxRequestOctets = 16 * 1024;  // request line and headers
  std::string version;                       // for upsprobe_exporter_build_info
  // The configuration's auths: auth=NAME in a probe picks one, else the
  // target's by hosts: and default_auth; nullptr: no configuration.
  std::shared_ptr<const Securities> securities;
};

// The time one attempt of a probe may wait when Prometheus gives up after
// `header` seconds (its X-Prometheus-Scrape-Timeout-Seconds; nullptr when
// absent), with `attempts` attempts, at most `most` each and, unless
// `most` is less, at least kLeastProbeTimeout.
std::chrono::milliseconds ProbeTimeout(const char* header, unsigned attempts,
                                       std::chrono::milliseconds most);

// One probe's samples: the reader's Prometheus form and
// upsprobe_probe_success.
std::string FormatProbe(const HostReading& reading);

class Exporter {
 public:
  Exporter(ExporterOptions options, Prober& prober);
  ~Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Listens; false, with why(), when it cannot.
  bool Start();
  // The port it listens on, once started.
  std::uint16_t port() const;
  const std::string& why() const;
  // Stops listening, waits for the probes in progress to end and resume
  // their connections, and closes every connection.
  void Stop();

  struct State;  // what the HTTP library's callbacks work on

 private:
  std::unique_ptr<State> state_;
};

}  // namespace upsprobe::exporter
