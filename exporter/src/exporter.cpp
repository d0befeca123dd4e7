#include "exporter/exporter.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "net/descriptors.h"
#include "support/shown_text.h"

namespace upsprobe::exporter {

namespace {

using std::chrono::milliseconds;

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
}

// A number in the exposition format, as Prometheus's own clients write it.
std::string Sample(double value) {
  if (std::floor(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);  // shortest exact form
  return std::string(text, written.ptr);
}

// What the process itself uses, named as Prometheus's client libraries
// name it, read from /proc.
std::string ProcessSamples() {
  std::string out;
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  // The fields after the command name, which is in parentheses and may
  // hold anything.
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos && ticksPerSecond > 0) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    // Field 14 and 15 (utime, stime) are the 12th and 13th after the name;
    // 22 (starttime) the 20th; 23 (vsize) the 21st; 24 (rss) the 22nd.
    if (field.size() > 21) {
      const double cpu =
          (std::strtod(field[11].c_str(), nullptr) + std::strtod(field[12].c_str(), nullptr)) /
          static_cast<double>(ticksPerSecond);
      Family(out, "process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.");
      out += "process_cpu_seconds_total " + Sample(cpu) + "\n";
      Family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
      out += "process_virtual_memory_bytes " + field[20] + "\n";
      Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
      out += "process_resident_memory_bytes " +
             Sample(std::strtod(field[21].c_str(), nullptr) * static_cast<double>(pageSize)) + "\n";
      std::ifstream systemStat("/proc/stat");
      for (std::string line; std::getline(systemStat, line);) {
        if (line.rfind("btime ", 0) != 0) continue;
        const double boot = std::strtod(line.c_str() + 6, nullptr);
        Family(out, "process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
        out += "process_start_time_seconds " +
               Sample(boot + std::strtod(field[19].c_str(), nullptr) /
                                 static_cast<double>(ticksPerSecond)) +
               "\n";
      }
    }
  }
  Family(out, "process_open_fds", "gauge", "Number of open file descriptors.");
  out += "process_open_fds " + std::to_string(OpenDescriptors()) + "\n";
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    Family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
    out += "process_max_fds " + std::to_string(limit.rlim_cur) + "\n";
  }
  return out;
}

// Why a reading has no run time, for the failure counter: the run time's
// own reason, else the first failed query's.
std::string FailureReason(const HostReading& reading) {
  const upsprobe::Sample& runtime = reading.row(ReadingId::RunTimeRemaining);
  if (runtime.asked && !runtime.result.ok()) return QueryErrorName(runtime.result);
  for (const upsprobe::Sample& sample : reading.samples) {
    if (sample.asked && !sample.result.ok()) return QueryErrorName(sample.result);
  }
  return reading.complete ? std::string() : std::string(ReasonOf(QueryError::kNoRunTime).name);
}

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A whole answer: status, content type and body.
struct Answer {
  unsigned status = MHD_HTTP_OK;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

Answer Plain(unsigned status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

MHD_Result Queue(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (answer.status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  MHD_destroy_response(response);
  return queued;
}

// A probe's answer, handed from the thread that ends the reading to the
// connection's next turn.
struct Pending {
  std::mutex mutex;
  bool done = false;
  Answer answer;
};

// Per request: the probe it waits for, if any.
struct Request {
  std::shared_ptr<Pending> pending;
};

// How many times `name` is given in the query string.
MHD_Result CountArgument(void* cls, MHD_ValueKind, const char* key, const char*) {
  auto* counts = static_cast<std::map<std::string, int>*>(cls);
  if (key != nullptr) ++(*counts)[key];
  return MHD_YES;
}

// How many Host headers the request has.
MHD_Result CountHost(void* cls, MHD_ValueKind, const char* key, const char*) {
  if (key != nullptr && ::strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) {
    ++*static_cast<int*>(cls);
  }
  return MHD_YES;
}

}  // namespace

std::chrono::milliseconds ProbeTimeout(const char* header, unsigned attempts, milliseconds most) {
  attempts = std::max(attempts, 1u);
  if (header == nullptr) return most;
  // Prometheus writes a point whatever the locale; strtod would want the
  // locale's decimal separator.
  const char* end = header + std::strlen(header);
  double seconds = 0;
  const auto [stop, error] = std::from_chars(header, end, seconds);
  if (error != std::errc() || stop != end || !(seconds > 0) || seconds > 86400) return most;
  // The margin, but never more than half of a short scrape timeout.
  const double margin = std::min(kScrapeMargin.count() / 1000.0, seconds / 2);
  const auto budget = milliseconds(static_cast<long long>((seconds - margin) * 1000 / attempts));
  return std::min(std::max(budget, kLeastProbeTimeout), most);
}

std::string FormatProbe(const HostReading& reading) {
  std::string out = FormatPrometheus({reading});
  Family(out, "upsprobe_probe_success", "gauge",
         "Whether the probe read the UPS's run time (1) or not (0).");
  out += std::string("upsprobe_probe_success ") + (reading.complete ? "1" : "0") + "\n";
  return out;
}

struct Exporter::State {
  State(ExporterOptions o, Prober& p) : options(std::move(o)), prober(p) {}

  ExporterOptions options;
  Prober& prober;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;
  std::string why;

  std::atomic<std::size_t> inFlight{0};  // probes not yet answered
  // Probes whose connection is suspended and not yet resumed: Stop waits
  // for none to be left before it stops the daemon under them, and from
  // then on no connection is suspended.
  std::mutex suspendedMutex;
  std::condition_variable suspendedChanged;
  std::size_t suspended = 0;
  bool stopping = false;
  // The targets being probed, by TargetKey: one probe of a UPS at a time,
  // however many clients ask for it.
  std::mutex busyMutex;
  std::set<std::string> busyTargets;
  std::mutex countsMutex;
  std::array<std::uint64_t, kProbeOutcomes.size()> outcomes{};  // by outcome
  std::map<std::string, std::uint64_t> failures;                // by reason

  void Count(ProbeOutcomeKind outcome, const std::string& reason = {}) {
    const std::lock_guard lock(countsMutex);
    ++outcomes[static_cast<std::size_t>(outcome)];
    if (!reason.empty()) ++failures[reason];
  }

  Answer Index() const {
    const std::string example = "/probe?target=" + HtmlEscaped("ups-a.example.org");
    return {MHD_HTTP_OK, "text/html; charset=utf-8",
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>upsprobe-exporter</title></head><body>\n"
            "<h1>upsprobe-exporter</h1>\n"
            "<p>Reads a UPS over SNMP for each probe: <a href=\"" +
                example + "\">" + example +
                "</a> (a target may name a port: <code>HOST:PORT</code>, "
                "<code>[IPv6]:PORT</code>).</p>\n"
                "<p>The exporter's own metrics: <a href=\"/metrics\">/metrics</a>.</p>\n"
                "</body></html>\n"};
  }

  Answer Metrics() {
    std::string out;
    Family(out, "upsprobe_exporter_build_info", "gauge",
           "The exporter's version, as a label; always 1.");
    out +=
        "upsprobe_exporter_build_info{version=\"" + ShownText(options.version, "UTF-8") + "\"} 1\n";
    Family(out, "upsprobe_exporter_probes_in_flight", "gauge", "Probes being read now.");
    out += "upsprobe_exporter_probes_in_flight " + std::to_string(inFlight.load()) + "\n";
    Family(out, "upsprobe_exporter_snmpv3_agents_remembered", "gauge",
           "SNMPv3 agents whose engine and keys are remembered, the least recently used "
           "forgotten first.");
    out += "upsprobe_exporter_snmpv3_agents_remembered " +
           std::to_string(prober.AgentsRemembered()) + "\n";
    {
      const std::lock_guard lock(countsMutex);
      std::string help = "Probe requests by outcome:";
      for (const auto& row : kProbeOutcomes) {
        help += &row == &kProbeOutcomes.front() ? " " : ", ";
        help += row.name;
        if (!row.meaning.empty()) help += " (" + std::string(row.meaning) + ")";
      }
      help += ".";
      Family(out, "upsprobe_exporter_probes_total", "counter", help.c_str());
      for (const auto& row : kProbeOutcomes) {
        out += "upsprobe_exporter_probes_total{outcome=\"" + std::string(row.name) + "\"} " +
               std::to_string(outcomes[static_cast<std::size_t>(row.outcome)]) + "\n";
      }
      Family(out, "upsprobe_exporter_probe_failures_total", "counter",
             "Failed probes by the first reason a value was missing.");
      for (const auto& [reason, count] : failures) {
        out += "upsprobe_exporter_probe_failures_total{reason=\"" + reason + "\"} " +
               std::to_string(count) + "\n";
      }
    }
    out += ProcessSamples();
    return {MHD_HTTP_OK, kMetricsContentType, out};
  }

  // Starts a probe for the request, or answers at once why not.
  std::optional<Answer> StartProbe(MHD_Connection* connection, Request& request) {
    std::map<std::string, int> counts;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CountArgument, &counts);
    const char* targetText =
        MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "target");
    if (counts["target"] != 1 || targetText == nullptr) {
      Count(ProbeOutcomeKind::kBadRequest);
      return Plain(MHD_HTTP_BAD_REQUEST, "give exactly one target: /probe?target=HOST");
    }
    for (const auto& [key, count] : counts) {
      if (key != "target" && key != "auth" && key != "mib" && key != "module") {
        Count(ProbeOutcomeKind::kBadRequest);
        return Plain(MHD_HTTP_BAD_REQUEST, "unknown parameter: " + ShownText(key, "UTF-8"));
      }
    }
    // auth=NAME names credentials of the configuration; the credentials
    // themselves never come in a request.
    const char* authText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "auth");
    if (counts["auth"] > 1 || (counts["auth"] == 1 && (authText == nullptr || *authText == '\0'))) {
      Count(ProbeOutcomeKind::kBadRequest);
      return Plain(MHD_HTTP_BAD_REQUEST, "give at most one auth: /probe?target=HOST&auth=NAME");
    }
    const std::string authName = authText != nullptr ? authText : "";
    auto target = ParseTarget(targetText, options.snmpPort);
    if (!target) {
      Count(ProbeOutcomeKind::kBadRequest);
      return Plain(MHD_HTTP_BAD_REQUEST,
                   "not a host or address: " + ShownText(targetText, "UTF-8"));
    }
    // mib=WHICH, or module=WHICH as snmp_exporter's users write it; else
    // what the configuration says of the target; else found by itself.
    if (counts["mib"] + counts["module"] > 1) {
      Count(ProbeOutcomeKind::kBadRequest);
      return Plain(MHD_HTTP_BAD_REQUEST, "give at most one mib: /probe?target=HOST&mib=WHICH");
    }
    if (counts["mib"] + counts["module"] == 1) {
      const char* mibText = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND,
                                                        counts["mib"] == 1 ? "mib" : "module");
      const auto mib = ParseMib(mibText != nullptr ? mibText : "");
      if (!mib) {
        Count(ProbeOutcomeKind::kBadRequest);
        return Plain(MHD_HTTP_BAD_REQUEST, "mib must be auto, apc or ups-mib");
      }
      target->mib = *mib;
    } else if (options.securities != nullptr) {
      target->mib = options.securities->MibOf(target->host, target->port, options.snmpPort);
    }
    const AllowList* allow = options.allow.empty() ? nullptr : &options.allow;
    // Credentials go only where the configuration sends them: an auth to
    // the targets its hosts: and targets: entries give it, default_auth
    // only to targets an allow list admits. Nothing else is sent; the
    // answer names nothing of the configuration.
    std::shared_ptr<const SnmpSecurity> security;
    if (options.securities != nullptr) {
      auto bound =
          options.securities->Bound(target->host, target->port, options.snmpPort, authName);
      if (!bound) {
        Count(ProbeOutcomeKind::kForbidden);
        return Plain(MHD_HTTP_FORBIDDEN, "target not allowed with this auth");
      }
      security = std::move(*bound.value);
      if (security == nullptr) {
        security = options.securities->DefaultSecurity();
        if (security != nullptr && allow == nullptr) {
          Count(ProbeOutcomeKind::kForbidden);
          return Plain(MHD_HTTP_FORBIDDEN, "target not allowed with this auth");
        }
      }
    } else if (!authName.empty()) {
      Count(ProbeOutcomeKind::kForbidden);
      return Plain(MHD_HTTP_FORBIDDEN, "target not allowed with this auth");
    }
    if (allow != nullptr && !allow->AllowsHost(target->host) && ParseIpAddress(target->host)) {
      Count(ProbeOutcomeKind::kForbidden);
      return Plain(MHD_HTTP_FORBIDDEN, "target not allowed: " + target->host);
    }
    // A name not listed may still lead to an allowed address: the prober
    // checks that after the lookup, before anything is sent.
    if (allow != nullptr && allow->AllowsHost(target->host)) allow = nullptr;
    // Each probe sends a UPS its datagrams: a client asking for the same
    // one many times at once would have the exporter flood it.
    const std::string key = TargetKey(*target);
    {
      const std::lock_guard lock(busyMutex);
      if (!busyTargets.insert(key).second) {
        Count(ProbeOutcomeKind::kOverloaded);
        return Plain(MHD_HTTP_SERVICE_UNAVAILABLE,
                     "a probe of this target is in progress; try again");
      }
    }
    if (inFlight.fetch_add(1) >= options.maxProbes) {
      inFlight.fetch_sub(1);
      Free(key);
      Count(ProbeOutcomeKind::kOverloaded);
      return Plain(MHD_HTTP_SERVICE_UNAVAILABLE, "too many probes at once; try again");
    }
    const auto timeout =
        ProbeTimeout(MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                 "X-Prometheus-Scrape-Timeout-Seconds"),
                     options.retries + 1, options.timeout);
    auto pending = std::make_shared<Pending>();
    // Suspended before the probe starts, so that its end can always resume.
    {
      const std::lock_guard lock(suspendedMutex);
      if (stopping) {
        // A kept-alive connection's request while the exporter stops.
        Free(key);
        inFlight.fetch_sub(1);
        Count(ProbeOutcomeKind::kOverloaded);
        return Plain(MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
      }
      ++suspended;
    }
    request.pending = pending;
    MHD_suspend_connection(connection);
    const std::string host = target->host;
    prober.Start(*target, timeout, allow, std::move(security),
                 [this, pending, connection, host, key](ProbeOutcome outcome) {
                   Answer answer;
                   if (outcome.forbidden) {
                     Count(ProbeOutcomeKind::kForbidden);
                     answer = Plain(MHD_HTTP_FORBIDDEN,
                                    "target not allowed: " + ShownText(host, "UTF-8"));
                   } else {
                     const bool success = outcome.reading.complete;
                     Count(success ? ProbeOutcomeKind::kSuccess : ProbeOutcomeKind::kFailure,
                           success ? "" : FailureReason(outcome.reading));
                     answer = {MHD_HTTP_OK, kMetricsContentType, FormatProbe(outcome.reading)};
                   }
                   {
                     const std::lock_guard lock(pending->mutex);
                     pending->answer = std::move(answer);
                     pending->done = true;
                   }
                   // Counted out before the answer can reach the client, so
                   // that its next probe finds room and its target free.
                   Free(key);
                   inFlight.fetch_sub(1);
                   MHD_resume_connection(connection);
                   // Only now may Stop stop the daemon. Nothing here is
                   // touched after the mutex is let go: Exporter's
                   // destructor may free it at once.
                   const std::lock_guard lock(suspendedMutex);
                   if (--suspended == 0) suspendedChanged.notify_all();
                 });
    return std::nullopt;
  }

  void Free(const std::string& key) {
    const std::lock_guard lock(busyMutex);
    busyTargets.erase(key);
  }

  MHD_Result Handle(MHD_Connection* connection, const char* url, const char* method,
                    void** context) {
    if (*context == nullptr) {
      // The headers are in. A request for another name than the
      // exporter's is a page whose name was rebound to this address:
      // refused before anything else, saying nothing of what is here.
      int hosts = 0;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, CountHost, &hosts);
      if (hosts > 1) return Queue(connection, Plain(MHD_HTTP_BAD_REQUEST, "one Host header"));
      if (!options.hostNames.Accepts(
              MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))) {
        return Queue(connection, Plain(MHD_HTTP_FORBIDDEN, "forbidden"));
      }
      *context = new Request;
      return MHD_YES;  // answer on the next turn
    }
    auto& request = *static_cast<Request*>(*context);
    if (request.pending) {
      const std::lock_guard lock(request.pending->mutex);
      if (!request.pending->done) return MHD_YES;
      return Queue(connection, request.pending->answer);
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return Queue(connection, Plain(MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD"));
    }
    const std::string_view path = url;
    if (path == "/") return Queue(connection, Index());
    if (path == "/metrics") return Queue(connection, Metrics());
    if (path == "/probe") {
      if (auto answer = StartProbe(connection, request)) return Queue(connection, *answer);
      return MHD_YES;
    }
    return Queue(connection, Plain(MHD_HTTP_NOT_FOUND, "not found; try /probe or /metrics"));
  }
};

namespace {

MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, size_t* uploadSize, void** context) {
  auto* state = static_cast<Exporter::State*>(cls);
  // A GET carries no body; whatever a client sends is read and dropped.
  if (*context != nullptr && uploadSize != nullptr && *uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  try {
    return state->Handle(connection, url, method, context);
  } catch (...) {
    return MHD_NO;  // out of memory: the connection is closed
  }
}

void RequestCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  delete static_cast<Request*>(*context);
  *context = nullptr;
}

}  // namespace

Exporter::Exporter(ExporterOptions options, Prober& prober)
    : state_(std::make_unique<State>(std::move(options), prober)) {}

Exporter::~Exporter() { Stop(); }

bool Exporter::Start() {
  State& s = *state_;
  const auto address = ParseIpAddress(s.options.listenHost);
  if (!address) {
    s.why = "not an address to listen on: " + s.options.listenHost;
    return false;
  }
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* listen = nullptr;
  // No error log: what a hostile client does wrong is answered, not
  // written to the journal line by line.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (address->family == AF_INET) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(s.options.listenPort);
    std::memcpy(&v4.sin_addr, address->bytes.s6_addr, sizeof v4.sin_addr);
    listen = reinterpret_cast<const sockaddr*>(&v4);
  } else {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(s.options.listenPort);
    v6.sin6_addr = address->bytes;
    listen = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
  }
  s.daemon = MHD_start_daemon(
      flags, s.options.listenPort, nullptr, nullptr, &AccessHandler, &s, MHD_OPTION_SOCK_ADDR,
      listen, MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, nullptr, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(s.options.maxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(s.options.clientTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      s.options.maxRequestOctets, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(s.options.maxConnectionsPerClient),
      // HTTP as RFC 9112 writes it: a request without Host, or with a
      // header line that is no header, is refused with 400.
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (s.daemon == nullptr) {
    s.why = "cannot listen on " + s.options.listenHost + " port " +
            std::to_string(s.options.listenPort);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT);
  s.port = info != nullptr ? info->port : s.options.listenPort;
  return true;
}

std::uint16_t Exporter::port() const { return state_->port; }

const std::string& Exporter::why() const { return state_->why; }

void Exporter::Stop() {
  State& s = *state_;
  if (s.daemon == nullptr) return;
  // No new connections; the probes in progress end within their timeouts
  // and resume their connections, which are then answered and closed.
  const MHD_socket listening = MHD_quiesce_daemon(s.daemon);
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
  {
    std::unique_lock lock(s.suspendedMutex);
    s.stopping = true;
    s.suspendedChanged.wait(lock, [&] { return s.suspended == 0; });
  }
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
}

}  // namespace upsprobe::exporter
