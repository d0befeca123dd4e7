// The exporter's executable against the simulated fleet: scraped by a real
// Prometheus through the job docs/monitoring.md documents, under two thousand
// probes, slow and malformed clients, and targets outside its allow list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "cards.h"
#include "helpers/agents.h"
#include "helpers/child_process.h"
#include "helpers/http.h"
#include "helpers/ports.h"
#include "helpers/responder.h"
#include "helpers/temp_dir.h"
#include "net/descriptors.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::HttpExchange;
using testing::HttpGet;
using testing::Installed;
using testing::MissingForUnprivileged;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempDir;
using testing::Unprivileged;
using testing::UnusedTcpPort;

// The fleet the tests read: offsets 3, 7, 11, ... are silent.
constexpr const char* kFleet = "127.20.0.0/22";
constexpr int kFleetSize = 1024;
constexpr int kSilentEvery = 4;

// The fleet address at `offset`, "127.20.A.B".
std::string FleetAddress(int offset) {
  return "127.20." + std::to_string(offset / 256) + "." + std::to_string(offset % 256);
}
bool Silent(int offset) { return offset % kSilentEvery == kSilentEvery - 1; }

// Waits up to `limit` for `ready`, checking every 50 ms.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The simulated fleet on a UDP port it picks itself.
class FleetProcess : public testing::SimProcess {
 public:
  FleetProcess()
      : SimProcess({UPSPROBE_SIM, "--fleet", kFleet, "--port", "0", "--silent-every",
                    std::to_string(kSilentEvery)},
                   "127\\.20\\.0\\.0/22") {}
  // "ADDRESS:PORT" of the UPS at `offset`.
  std::string Target(int offset) const {
    return FleetAddress(offset % kFleetSize) + ":" + std::to_string(port());
  }
};

// The exporter's executable on a free loopback port, as an unprivileged
// user; `options` added to its command line.
class ExporterProcess {
 public:
  explicit ExporterProcess(const std::vector<std::string>& options,
                           const std::map<std::string, std::string>& environment = {}) {
    // Another process may take the port between the pick and the listen.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      const std::uint16_t port = UnusedTcpPort();
      std::vector<std::string> argv = {UPSPROBE_EXPORTER,
                                       "--web.listen-address=127.0.0.1:" + std::to_string(port)};
      argv.insert(argv.end(), options.begin(), options.end());
      process_ =
          std::make_unique<ChildProcess>(ChildOptions{Unprivileged(argv), environment, "", log()});
      if (!process_->started()) return;
      const std::string listening = "listening on 127.0.0.1 port " + std::to_string(port) + "\n";
      WaitFor(
          [&] {
            if (ReadFile(log()).find(listening) != std::string::npos) port_ = port;
            return port_ != 0 || !process_->Running();
          },
          10s);
    }
  }
  ~ExporterProcess() {
    // SIGTERM ends it cleanly, after the probes in progress.
    if (process_) {
      EXPECT_EQ(process_->Stop(SIGTERM, 10s), 0) << ReadFile(log());
    }
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::string log() const { return dir_.File("exporter.log"); }

  // Resident memory in kB, from /proc.
  long ResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  long OpenDescriptors() const {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid()) + "/fd", error),
         end;
         !error && it != end; it.increment(error)) {
      ++count;
    }
    return error ? -1 : count;
  }
  // A sample of the exporter's own metrics, or -1.
  double Metric(const std::string& name) const {
    const std::string body = HttpGet(port_, "/metrics").body;
    const std::size_t at = body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(body.substr(at + name.size() + 2));
  }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// Probes targets `first` to `last` (exclusive; by `target`) `parallel` at a
// time; the statuses answered, by count.
std::map<int, int> ProbeMany(std::uint16_t port, int first, int last, int parallel,
                             const std::function<std::string(int)>& target) {
  std::atomic<int> next{first};
  std::mutex mutex;
  std::map<int, int> statuses;
  std::vector<std::thread> clients;
  for (int i = 0; i < parallel; ++i) {
    clients.emplace_back([&] {
      for (int n = next++; n < last; n = next++) {
        const int status = HttpGet(port, "/probe?target=" + target(n), {}, 20s).status;
        const std::lock_guard lock(mutex);
        ++statuses[status];
      }
    });
  }
  for (auto& client : clients) client.join();
  return statuses;
}

TEST(ExporterPeer, TwoThousandProbesAreAllAnsweredAndLeaveNothingBehind) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const FleetProcess fleet;
  ASSERT_NE(fleet.port(), 0) << ReadFile(fleet.log());
  const ExporterProcess exporter({"--timeout=300"});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  const auto anyUps = [&](int n) { return fleet.Target(n); };

  // The first hundred set the exporter's working size.
  EXPECT_EQ(ProbeMany(exporter.port(), 0, 100, 64, anyUps), (std::map<int, int>{{200, 100}}));
  const long residentAfter100 = exporter.ResidentKb();
  const long descriptorsAfter100 = exporter.OpenDescriptors();
  ASSERT_GT(residentAfter100, 0);
  ASSERT_GT(descriptorsAfter100, 0);

  EXPECT_EQ(ProbeMany(exporter.port(), 100, 2000, 64, anyUps), (std::map<int, int>{{200, 1900}}));
  // Connections just answered may take a moment to be closed.
  constexpr long kDescriptorSlack = 4;
  EXPECT_TRUE(WaitFor(
      [&] { return exporter.OpenDescriptors() <= descriptorsAfter100 + kDescriptorSlack; }, 5s))
      << exporter.OpenDescriptors() << " descriptors open, " << descriptorsAfter100
      << " after the first 100";
  constexpr long kResidentSlackKb = 4096;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so the resident size
  // grows without a leak; LeakSanitizer checks for leaks at the exit.
  constexpr bool kResidentSizeMeansSomething = false;
#else
  constexpr bool kResidentSizeMeansSomething = true;
#endif
  if (kResidentSizeMeansSomething) {
    EXPECT_LE(exporter.ResidentKb(), residentAfter100 + kResidentSlackKb)
        << "kB resident, " << residentAfter100 << " after the first 100";
  }
  std::printf("after 100 probes: %ld kB resident, %ld descriptors; after 2000: %ld kB, %ld\n",
              residentAfter100, descriptorsAfter100, exporter.ResidentKb(),
              exporter.OpenDescriptors());
  EXPECT_EQ(exporter.Metric("upsprobe_exporter_probes_in_flight"), 0);
  EXPECT_EQ(exporter.Metric("upsprobe_exporter_snmpv3_agents_remembered"), 0)
      << "the fleet is read over SNMPv1";

  // The exporter's own CPU time for a thousand healthy probes.
  const auto healthyUps = [&](int n) {
    return fleet.Target(n / (kSilentEvery - 1) * kSilentEvery + n % (kSilentEvery - 1));
  };
  const double cpuBefore = exporter.Metric("process_cpu_seconds_total");
  EXPECT_EQ(ProbeMany(exporter.port(), 0, 1000, 64, healthyUps), (std::map<int, int>{{200, 1000}}));
  const double cpuAfter = exporter.Metric("process_cpu_seconds_total");
  std::printf("exporter CPU per healthy probe: %.3f ms (%.2f s for 1000 probes, 64 at a time)\n",
              (cpuAfter - cpuBefore), cpuAfter - cpuBefore);
}

// It holds communities and SNMPv3 keys: no core file may keep them, nor
// may another process of its user read its memory.
TEST(ExporterPeer, IsNotDumpable) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const ExporterProcess exporter({});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  EXPECT_EQ(testing::SeenDumpable(exporter.pid()), std::optional<bool>(false));
}

// Seen from the scripted agent: every datagram that reached it.
testing::Responder::Script Counting() {
  return [](const std::vector<std::uint8_t>&) { return std::vector<testing::Outgoing>{}; };
}

TEST(ExporterPeer, SlowMalformedAndForbiddenRequestsDoNotReachTheUpses) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const FleetProcess fleet;
  ASSERT_NE(fleet.port(), 0) << ReadFile(fleet.log());
  testing::Responder outside(Counting());
  const ExporterProcess exporter({"--timeout=300", "--allow=127.20.0.0/22"});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());

  {
    std::vector<std::unique_ptr<testing::StalledClient>> slow;
    for (int i = 0; i < 200; ++i) {
      slow.push_back(std::make_unique<testing::StalledClient>(exporter.port(), "GET /probe?targ"));
      ASSERT_TRUE(slow.back()->connected()) << i;
    }
    const auto reply = HttpGet(exporter.port(), "/probe?target=" + fleet.Target(1), {}, 20s);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("\nupsprobe_probe_success 1\n"), std::string::npos) << reply.body;
  }

  struct Refused {
    const char* what;
    std::string request;
  };
  const std::string get = "GET /probe?target=" + fleet.Target(1);
  const Refused refused[] = {
      {"no target", "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
      {"a forged line in the target",
       "GET /probe?target=ups%0Aupsprobe_up%201 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
       "close\r\n\r\n"},
      {"no Host", get + " HTTP/1.1\r\nConnection: close\r\n\r\n"},
      {"a header line that is none", get + " HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon\r\n\r\n"},
      {"a request line of 40000 octets",
       "GET /probe?target=" + std::string(40000, 'a') +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
      {"a header of 20000 octets", get + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " +
                                       std::string(20000, 'b') + "\r\nConnection: close\r\n\r\n"},
      {"a body on a probe",
       "POST /probe?target=ups HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n"
       "Connection: close\r\n\r\nabc"},
  };
  for (const Refused& r : refused) {
    const int status = HttpExchange(exporter.port(), r.request, 10s).status;
    EXPECT_GE(status, 400) << r.what;
    EXPECT_LT(status, 500) << r.what;
  }

  // Outside the list, as an address and as a name looked up to one.
  const std::string port = std::to_string(outside.port());
  for (const std::string& target : {"127.0.0.1:" + port, "localhost:" + port}) {
    EXPECT_EQ(HttpGet(exporter.port(), "/probe?target=" + target).status, 403) << target;
  }
  // A probe allowed, answered after the refused ones were decided.
  EXPECT_EQ(HttpGet(exporter.port(), "/probe?target=" + fleet.Target(3)).status, 200);
  EXPECT_EQ(outside.received().size(), 0u) << "a datagram reached a target outside --allow";
}

// A caller who chooses both the target and the auth gets neither the
// community nor an SNMPv3 request sent anywhere the configuration does not
// give that auth: not to a port of its own, not through a name, not by
// default_auth without an allow list.
TEST(ExporterPeer, CredentialsReachOnlyTheTargetsTheyAreGiven) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  testing::Responder listener(Counting());
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir.File("upsprobe.yml");
  std::ofstream(file) << "auths:\n"
                         "  comm:\n    version: 2\n    community: the-community\n"
                         "    targets: [\"127.0.0.1:1161\"]\n"
                         "  user:\n    version: 3\n    username: monitor\n"
                         "    security_level: authPriv\n    auth_protocol: SHA\n"
                         "    password: \"an auth passphrase\"\n    priv_protocol: AES\n"
                         "    priv_password: \"a priv passphrase\"\n"
                         "    targets: [10.0.0.0/8]\n"
                         "default_auth: comm\n";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const ExporterProcess exporter({"--timeout=300", "--config=" + file});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  const std::string port = std::to_string(listener.port());
  for (const std::string& probe :
       {"target=127.0.0.1:" + port + "&auth=comm", "target=127.0.0.1:" + port + "&auth=user",
        "target=localhost:" + port + "&auth=comm", "target=127.0.0.1:" + port,
        "target=127.0.0.1:" + port + "&auth=nosuch"}) {
    const auto reply = HttpGet(exporter.port(), "/probe?" + probe);
    EXPECT_EQ(reply.status, 403) << probe;
    EXPECT_EQ(reply.body.find("comm"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(file), std::string::npos) << reply.body;
  }
  EXPECT_EQ(listener.received().size(), 0u) << "credentials reached a port not given them";
}

// The service given an SNMPv3 configuration by systemd's LoadCredential=:
// no --config, the file in $CREDENTIALS_DIRECTORY as systemd hands it
// (root's, mode 0440 for the service's group, in a folder only they may
// enter; where the test is not root, the test's own, mode 0400), read with
// the user it names from an SNMPv3 simulator.
TEST(ExporterPeer, ReadsAnSnmpV3UpsWithTheConfigurationSystemdHandsIt) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string user =
      "auths:\n  lab:\n    version: 3\n    username: monitor\n"
      "    security_level: authPriv\n    auth_protocol: SHA\n"
      "    password: \"an auth passphrase\"\n    priv_protocol: AES\n"
      "    priv_password: \"a priv passphrase\"\n";
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string simFile = dir.File("sim.yml");
  std::ofstream(simFile) << user;
  ASSERT_EQ(::chmod(simFile.c_str(), 0600), 0);
  testing::SimProcess sim({UPSPROBE_SIM, "--port", "0", "--config", simFile, "--auth", "lab"},
                          "127\\.0\\.0\\.1");
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());

  const std::string credentials = dir.File("credentials");
  ASSERT_EQ(::mkdir(credentials.c_str(), 0700), 0);
  const std::string file = credentials + "/upsprobe.yml";
  const std::string target = "127.0.0.1:" + std::to_string(sim.port());
  std::ofstream(file) << user << "    targets: [\"" << target << "\"]\n";
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(file.c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(credentials.c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
    ASSERT_EQ(::chmod(credentials.c_str(), 0550), 0);
  } else {
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    ASSERT_EQ(::chmod(credentials.c_str(), 0500), 0);
  }
  const ExporterProcess exporter({"--timeout=2000"}, {{"CREDENTIALS_DIRECTORY", credentials}});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  const auto reply = HttpGet(exporter.port(), "/probe?target=" + target);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_search(reply.body, std::regex("\nupsprobe_up\\{[^}]*\\} 1\n")))
      << reply.body << ReadFile(exporter.log());
  EXPECT_NE(reply.body.find("upsprobe_battery_runtime_seconds{"), std::string::npos) << reply.body;
  ::chmod(credentials.c_str(), 0700);
}

// A web page whose name is rebound to the exporter's address: the
// browser's requests name the page, and are refused before a datagram is
// sent; the name the exporter is given is answered.
TEST(ExporterPeer, ARequestForAnotherNameSendsNothing) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  testing::Responder silent(Counting());
  const ExporterProcess exporter({"--timeout=300", "--web.host=ups-exporter.example.org"});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  const std::string probe = "GET /probe?target=127.0.0.1:" + std::to_string(silent.port()) +
                            " HTTP/1.1\r\nConnection: close\r\nHost: ";
  const std::string port = std::to_string(exporter.port());
  const auto refused =
      HttpExchange(exporter.port(), probe + "rebound.example:" + port + "\r\n\r\n");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "forbidden\n");
  EXPECT_EQ(silent.received().size(), 0u) << "a datagram went out for another name";

  const auto answered =
      HttpExchange(exporter.port(), probe + "UPS-EXPORTER.example.org.:" + port + "\r\n\r\n");
  EXPECT_EQ(answered.status, 200);
  EXPECT_NE(answered.body.find("\nupsprobe_probe_success 0\n"), std::string::npos) << answered.body;
  EXPECT_GT(silent.received().size(), 0u);
}

// One client address holds at most a share of the connections: eleven
// hundred slow ones from 127.0.0.1, each sending a header line every few
// seconds past the exporter's 10 s idle timeout, leave room for a probe
// from 127.0.0.2.
TEST(ExporterPeer, OneClientsSlowConnectionsLeaveRoomForAnother) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  constexpr int kSlow = 1100;
  RaiseDescriptorLimit();
  if (DescriptorBudget() < kSlow + 200) {
    GTEST_SKIP() << "the test may open only " << DescriptorBudget() << " descriptors";
  }
  const FleetProcess fleet;
  ASSERT_NE(fleet.port(), 0) << ReadFile(fleet.log());
  const ExporterProcess exporter({"--timeout=1000"});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());

  std::vector<std::unique_ptr<testing::StalledClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    // Connected by the kernel whether or not the exporter keeps it.
    slow.push_back(std::make_unique<testing::StalledClient>(
        exporter.port(), "GET /probe?target=" + fleet.Target(1) + " HTTP/1.1\r\n"));
    ASSERT_TRUE(slow.back()->connected()) << i;
  }
  const auto start = std::chrono::steady_clock::now();
  int probes = 0;
  while (std::chrono::steady_clock::now() - start < 14s) {
    int kept = 0;
    for (const auto& client : slow) kept += client->Send("X-Slow: 1\r\n") ? 1 : 0;
    const auto asked = std::chrono::steady_clock::now();
    const auto reply =
        HttpGet(exporter.port(), "/probe?target=" + fleet.Target(2), {}, 5s, "127.0.0.2");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(reply.status, 200) << "probe " << probes << " after " << waited.count() << " ms, "
                                 << kept << " slow clients could still send a line";
    EXPECT_NE(reply.body.find("\nupsprobe_probe_success 1\n"), std::string::npos);
    ++probes;
    std::this_thread::sleep_until(asked + 3s);
  }
  EXPECT_GE(probes, 4);
}

// The fenced ```yaml block of docs/monitoring.md that starts with `first`.
std::string DocumentedBlock(const std::string& first) {
  const std::string document = ReadFile(MONITORING_PATH);
  const std::string start = "```yaml\n" + first;
  const std::size_t at = document.find(start);
  if (at == std::string::npos) return "";
  const std::size_t from = at + 8;
  const std::size_t end = document.find("```", from);
  return end == std::string::npos ? "" : document.substr(from, end - from);
}

// Replaces the one occurrence of `what` in `text`; false when not exactly one.
bool ReplaceOnce(std::string& text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos || text.find(what, at + 1) != std::string::npos) return false;
  text.replace(at, what.size(), with);
  return true;
}

std::string UrlEncoded(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// Prometheus's answer to an instant query: each series' instance label and
// value.
std::map<std::string, double> Query(std::uint16_t port, const std::string& query) {
  std::map<std::string, double> found;
  const auto reply = HttpGet(port, "/api/v1/query?query=" + UrlEncoded(query), {}, 5s);
  if (reply.status != 200) return found;
  const auto json = nlohmann::json::parse(reply.body, nullptr, false);
  if (json.is_discarded() || json.value("status", "") != "success") return found;
  for (const auto& series : json["data"]["result"]) {
    found[series["metric"].value("instance", "")] =
        std::stod(series["value"][1].get<std::string>());
  }
  return found;
}

// The job docs/monitoring.md shows, its targets `targets` and its exporter
// on `exporter`; empty when the documented one is not as the test knows it.
std::string DocumentedJob(const std::vector<std::string>& targets, std::uint16_t exporter) {
  std::string job = DocumentedBlock("scrape_configs:\n  - job_name: ups\n");
  std::string list;
  for (const std::string& target : targets) list += (list.empty() ? "'" : ", '") + target + "'";
  if (!ReplaceOnce(job, "['10.20.0.5', '10.20.0.6', 'ups-c.example.org:1161']", "[" + list + "]") ||
      !ReplaceOnce(job, "replacement: 127.0.0.1:11161",
                   "replacement: 127.0.0.1:" + std::to_string(exporter))) {
    return "";
  }
  return job;
}

// A server of Prometheus's family (Prometheus, Alertmanager) run as
// Unprivileged on a free loopback port, up once /-/ready answers; `argvFor`
// gives its command line for a port. Another port is tried when one is
// taken.
struct WebPeer {
  std::unique_ptr<ChildProcess> process;
  std::uint16_t port = 0;
};
WebPeer StartWebPeer(const std::function<std::vector<std::string>(std::uint16_t)>& argvFor,
                     const std::string& log) {
  WebPeer peer;
  for (int attempt = 0; attempt < 5 && peer.port == 0; ++attempt) {
    const std::uint16_t tried = UnusedTcpPort();
    peer.process =
        std::make_unique<ChildProcess>(ChildOptions{Unprivileged(argvFor(tried)), {}, "", log});
    if (!peer.process->started()) break;
    WaitFor(
        [&] {
          if (HttpGet(tried, "/-/ready", {}, 1s).status == 200) peer.port = tried;
          return peer.port != 0 || !peer.process->Running();
        },
        30s);
  }
  return peer;
}

// A folder `name` in `dir` for a peer's data; as root the peers run as
// nobody, which then owns it and may read `dir`. Empty when it failed.
std::string DataFolder(const TempDir& dir, const std::string& name) {
  const std::string data = dir.File(name);
  if (!std::filesystem::create_directory(data)) return "";
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
        ::chmod(dir.path().c_str(), 0755) != 0) {
      return "";
    }
  }
  return data;
}

// Debian's Prometheus scrapes the exporter through the job in docs/monitoring.md,
// its targets the fleet's UPSes, with a scrape timeout shorter than the
// exporter's own: a silent UPS must still be a scrape that worked.
TEST(ExporterPeer, PrometheusScrapesTheFleetThroughTheDocumentedJob) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!Installed("prometheus")) GTEST_SKIP() << "prometheus is not installed (package prometheus)";
  const FleetProcess fleet;
  ASSERT_NE(fleet.port(), 0) << ReadFile(fleet.log());
  const ExporterProcess exporter({});  // waits 5 s for a silent UPS unless told less
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());

  std::vector<std::string> targets;
  for (int offset = 0; offset < 8; ++offset) targets.push_back(fleet.Target(offset));
  const std::string job = DocumentedJob(targets, exporter.port());
  ASSERT_FALSE(job.empty()) << "docs/monitoring.md shows no job_name: ups as the test knows it";

  TempDir dir;
  const std::string data = DataFolder(dir, "data");
  ASSERT_FALSE(data.empty());
  std::ofstream(dir.File("prometheus.yml"))
      << "global:\n  scrape_interval: 2s\n  scrape_timeout: 2s\n"
      << job;
  ::chmod(dir.File("prometheus.yml").c_str(), 0644);

  const WebPeer prometheus = StartWebPeer(
      [&](std::uint16_t tried) {
        return std::vector<std::string>{"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                                        "--storage.tsdb.path=" + data,
                                        "--web.listen-address=127.0.0.1:" + std::to_string(tried)};
      },
      dir.File("prometheus.log"));
  ASSERT_NE(prometheus.port, 0) << prometheus.process->error()
                                << ReadFile(dir.File("prometheus.log"));
  const std::uint16_t port = prometheus.port;

  std::map<std::string, double> runtime, success, up;
  const bool scraped = WaitFor(
      [&] {
        runtime = Query(port, "upsprobe_battery_runtime_seconds{job=\"ups\"}");
        success = Query(port, "upsprobe_probe_success{job=\"ups\"}");
        up = Query(port, "up{job=\"ups\"}");
        for (std::size_t offset = 0; offset < targets.size(); ++offset) {
          const std::string& target = targets[offset];
          const bool silent = Silent(static_cast<int>(offset));
          if (!success.contains(target) || success[target] != (silent ? 0 : 1)) return false;
          if (runtime.contains(target) == silent || !up.contains(target)) return false;
        }
        return true;
      },
      60s);
  EXPECT_TRUE(scraped) << "run times for " << runtime.size() << " UPSes, success for "
                       << success.size() << ", up for " << up.size() << "\n"
                       << ReadFile(dir.File("prometheus.log"));
  for (const std::string& target : targets) {
    if (runtime.contains(target)) {
      EXPECT_GT(runtime[target], 0) << target;
    }
  }
  // Not one scrape failed, the silent UPSes' included.
  const auto worst = Query(port, "min_over_time(up{job=\"ups\"}[10m])");
  EXPECT_EQ(worst.size(), targets.size());
  for (const auto& [target, value] : worst) EXPECT_EQ(value, 1) << target;
  EXPECT_EQ(prometheus.process->Stop(SIGTERM, 10s), 0);
}

// Alertmanager's webhook receiver: a listener on a loopback port that
// keeps every alert of every notification POSTed to it, with when it came.
class WebhookReceiver {
 public:
  struct Notice {
    std::string alertname;
    std::string instance;
    std::string status;  // "firing" or "resolved"
    std::chrono::steady_clock::time_point at;
  };

  WebhookReceiver() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0: the kernel's pick, so no other process can take it first.
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    listener_ = std::move(listener);
    thread_ = std::thread([this] { Run(); });
  }
  ~WebhookReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  WebhookReceiver(const WebhookReceiver&) = delete;
  WebhookReceiver& operator=(const WebhookReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<Notice> notices() const {
    const std::lock_guard lock(mutex_);
    return notices_;
  }
  // The first notice of `alertname` for `instance` with `status`, if any.
  std::optional<Notice> First(const std::string& alertname, const std::string& instance,
                              const std::string& status) const {
    for (const Notice& notice : notices()) {
      if (notice.alertname == alertname && notice.instance == instance && notice.status == status) {
        return notice;
      }
    }
    return std::nullopt;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      const std::string body = RequestBody(client.get());
      static constexpr std::string_view kOk =
          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(client.get(), kOk.data(), kOk.size(), MSG_NOSIGNAL);
      Keep(body);
    }
  }

  // The body of the one request on `fd`, as its Content-Length gives it;
  // empty when it does not come within 5 s.
  static std::string RequestBody(int fd) {
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t end = raw.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = raw.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const std::size_t at = head.find("\r\ncontent-length:");
        const std::size_t length =
            at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
        if (raw.size() >= end + 4 + length) return raw.substr(end + 4, length);
      }
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) < 0) break;
      if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(got));
    }
    return "";
  }

  void Keep(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.contains("alerts")) return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex_);
    for (const auto& alert : json["alerts"]) {
      const auto& labels = alert["labels"];
      notices_.push_back({labels.value("alertname", ""), labels.value("instance", ""),
                          alert.value("status", ""), now});
    }
  }

  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Notice> notices_;
  std::thread thread_;
};

// A power cut end to end, with real parts: the fifth UPS of each simulated
// fleet, one of APC cards and one of UPS-MIB cards, loses its mains;
// Debian's Prometheus scrapes the fleets through the exporter (which finds
// each UPS's MIB by itself) and the documented job, evaluates the shipped
// alert rules and sends to Debian's Alertmanager, which tells a webhook of
// the test. On battery first, then battery low, both resolved once the
// mains are back, and nothing of the other UPSes.
TEST(ExporterPeer, AlertmanagerHearsOfAPowerCut) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!Installed("prometheus")) GTEST_SKIP() << "prometheus is not installed (package prometheus)";
  if (!Installed("prometheus-alertmanager")) {
    GTEST_SKIP() << "prometheus-alertmanager is not installed (package prometheus-alertmanager)";
  }
  const auto help = RunCommand({{UPSPROBE_SIM, "--help"}});
  if (help.out.find("--outage") == std::string::npos) {
    GTEST_SKIP() << "upsprobe-sim has no --outage to cut a UPS's mains";
  }

  // The cut starts once Prometheus has had time to come up, and leaves
  // 10 s on battery before the run time falls below the 2 minutes that
  // make the battery low; low for 10 s before the mains return. The battery
  // stays low while it charges back: 10 s of run time at 130 s / 10 minutes
  // takes about 46 s.
  constexpr int kCutAfter = 15;
  constexpr int kCutLength = 20;
  constexpr int kRuntime = 130;
  constexpr auto kRechargeLimit = 75s;
  constexpr int kFleetUpses = 8;
  constexpr int kCutOffset = 4;  // --outage-every=5 counts from 1
  const auto simStarted = std::chrono::steady_clock::now();
  const auto startFleet = [&](const std::string& first, const std::string& mib) {
    return std::make_unique<testing::SimProcess>(
        std::vector<std::string>{
            UPSPROBE_SIM, "--fleet", "127.21.0." + first + "/29", "--port", "0", "--mib=" + mib,
            "--outage-every=5",
            "--outage=" + std::to_string(kCutAfter) + "," + std::to_string(kCutLength),
            "--runtime=" + std::to_string(kRuntime)},
        "127\\.21\\.0\\." + first + "/29");
  };
  const auto apcFleet = startFleet("0", "apc");
  const auto upsMibFleet = startFleet("8", "ups-mib");
  ASSERT_TRUE(apcFleet->running()) << apcFleet->why();
  ASSERT_TRUE(upsMibFleet->running()) << upsMibFleet->why();
  // Offsets 0 to 7 are APC cards, 8 to 15 UPS-MIB cards.
  const auto target = [&](int offset) {
    const auto& fleet = offset < kFleetUpses ? apcFleet : upsMibFleet;
    return "127.21.0." + std::to_string(offset) + ":" + std::to_string(fleet->port());
  };
  const ExporterProcess exporter({"--timeout=500"});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  const WebhookReceiver webhook;
  ASSERT_NE(webhook.port(), 0);

  TempDir dir;
  // The shipped rules wait a minute and more before they fire: the copy
  // Prometheus reads has every for: rewritten to 2 s, and nothing else.
  std::string rules = ReadFile(ALERT_RULES_PATH);
  const auto waits = [](const std::string& text, const std::regex& pattern) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                         std::sregex_iterator());
  };
  const std::regex anyWait("\n( *)for: [0-9a-z]+\n");
  const auto shippedWaits = waits(rules, anyWait);
  rules = std::regex_replace(rules, anyWait, "\n$1for: 2s\n");
  ASSERT_GE(shippedWaits, 5) << rules;
  ASSERT_EQ(waits(rules, std::regex("\n *for: 2s\n")), shippedWaits) << rules;
  std::ofstream(dir.File("upsprobe-alerts.yml")) << rules;

  std::ofstream(dir.File("alertmanager.yml"))
      << "route:\n  receiver: test\n  group_by: [alertname, instance, host]\n"
      << "  group_wait: 1s\n  group_interval: 1s\n  repeat_interval: 1h\n"
      << "receivers:\n  - name: test\n    webhook_configs:\n"
      << "      - url: http://127.0.0.1:" << webhook.port() << "/\n        send_resolved: true\n";
  const std::string alertmanagerData = DataFolder(dir, "alertmanager");
  ASSERT_FALSE(alertmanagerData.empty());
  const WebPeer alertmanager = StartWebPeer(
      [&](std::uint16_t tried) {
        // No cluster: it would listen on port 9094 of every interface.
        return std::vector<std::string>{
            "prometheus-alertmanager", "--config.file=" + dir.File("alertmanager.yml"),
            "--storage.path=" + alertmanagerData,
            "--web.listen-address=127.0.0.1:" + std::to_string(tried), "--cluster.listen-address="};
      },
      dir.File("alertmanager.log"));
  ASSERT_NE(alertmanager.port, 0) << alertmanager.process->error()
                                  << ReadFile(dir.File("alertmanager.log"));

  std::vector<std::string> targets;
  for (int offset = 0; offset < 2 * kFleetUpses; ++offset) targets.push_back(target(offset));
  const std::string job = DocumentedJob(targets, exporter.port());
  ASSERT_FALSE(job.empty()) << "docs/monitoring.md shows no job_name: ups as the test knows it";
  std::ofstream(dir.File("prometheus.yml"))
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
      << "rule_files:\n  - " << dir.File("upsprobe-alerts.yml") << "\n"
      << "alerting:\n  alertmanagers:\n    - static_configs:\n"
      << "        - targets: ['127.0.0.1:" << alertmanager.port << "']\n"
      << job;
  for (const char* file : {"prometheus.yml", "alertmanager.yml", "upsprobe-alerts.yml"}) {
    ::chmod(dir.File(file).c_str(), 0644);
  }
  const std::string prometheusData = DataFolder(dir, "prometheus");
  ASSERT_FALSE(prometheusData.empty());
  const WebPeer prometheus = StartWebPeer(
      [&](std::uint16_t tried) {
        return std::vector<std::string>{"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                                        "--storage.tsdb.path=" + prometheusData,
                                        "--web.listen-address=127.0.0.1:" + std::to_string(tried),
                                        "--rules.alert.resend-delay=1s"};
      },
      dir.File("prometheus.log"));
  ASSERT_NE(prometheus.port, 0) << prometheus.process->error()
                                << ReadFile(dir.File("prometheus.log"));

  const std::vector<std::string> cuts = {target(kCutOffset), target(kFleetUpses + kCutOffset)};
  const auto cutStarts = simStarted + std::chrono::seconds(kCutAfter);
  const auto mainsBack = cutStarts + std::chrono::seconds(kCutLength);
  const bool resolved = WaitFor(
      [&] {
        return std::all_of(cuts.begin(), cuts.end(), [&](const std::string& cut) {
          return webhook.First("UpsOnBattery", cut, "resolved") &&
                 webhook.First("UpsBatteryLow", cut, "resolved");
        });
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(mainsBack + kRechargeLimit -
                                                            std::chrono::steady_clock::now()));
  std::string heard;
  for (const auto& notice : webhook.notices()) {
    heard +=
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(notice.at - simStarted).count()) +
        " ms " + notice.alertname + " " + notice.instance + " " + notice.status + "\n";
  }
  std::string probes;
  for (const std::string& cut : cuts) {
    probes += HttpGet(exporter.port(), "/probe?target=" + cut).body;
  }
  EXPECT_TRUE(resolved) << "heard, since the fleets started:\n"
                        << heard << "the exporter's probes of the cut UPSes:\n"
                        << probes;

  for (const std::string& cut : cuts) {
    SCOPED_TRACE(cut);
    const auto onBattery = webhook.First("UpsOnBattery", cut, "firing");
    const auto batteryLow = webhook.First("UpsBatteryLow", cut, "firing");
    ASSERT_TRUE(onBattery && batteryLow) << heard;
    EXPECT_GE(onBattery->at, cutStarts) << heard;
    EXPECT_LT(onBattery->at, batteryLow->at) << heard;
    EXPECT_TRUE(webhook.First("UpsRuntimeLow", cut, "firing")) << heard;
    for (const char* alert : {"UpsOnBattery", "UpsBatteryLow", "UpsRuntimeLow"}) {
      const auto over = webhook.First(alert, cut, "resolved");
      if (over) {
        EXPECT_GE(over->at, mainsBack) << alert << "\n" << heard;
      }
    }
  }
  for (const auto& notice : webhook.notices()) {
    EXPECT_NE(std::find(cuts.begin(), cuts.end(), notice.instance), cuts.end()) << heard;
  }
  std::printf("%s", heard.c_str());
  EXPECT_EQ(prometheus.process->Stop(SIGTERM, 10s), 0);
  EXPECT_EQ(alertmanager.process->Stop(SIGTERM, 10s), 0);
}

// Real cards' answers, served by snmpsim, probed as the reader reads them:
// each card's MIB found by itself, every value in base units; mib= and
// module= choose the MIB.
TEST(ExporterPeer, ProbesRealCardsAsTheirAnswersSay) {
  const std::string missing = MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!testing::SnmpsimAvailable()) GTEST_SKIP() << "snmpsim is not installed (package snmpsim)";
  testing::Snmpsim agent(testing::CardRecordings());
  ASSERT_TRUE(agent.running()) << agent.why();
  const std::string target = "127.0.0.1:" + std::to_string(agent.port());
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir.File("upsprobe.yml");
  {
    std::ofstream config(file);
    config << "auths:\n";
    for (const testing::Card& card : testing::Cards()) {
      config << "  " << card.community << ":\n    version: 2\n    community: " << card.community
             << "\n    targets: [\"" << target << "\"]\n";
    }
  }
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const ExporterProcess exporter({"--config=" + file});
  ASSERT_NE(exporter.port(), 0) << ReadFile(exporter.log());
  const auto probe = [&](const testing::Card& card, const std::string& more = "") {
    return HttpGet(exporter.port(), "/probe?target=" + target + "&auth=" + card.community + more);
  };
  for (const testing::Card& card : testing::Cards()) {
    SCOPED_TRACE(card.community);
    const auto reply = probe(card);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(testing::SamplesWithoutHost(reply.body), testing::CardSeries(card)) << reply.body;
    EXPECT_NE(reply.body.find(std::string("mib=\"") + card.mib + "\""), std::string::npos)
        << reply.body;
  }
  const testing::Card& apc = testing::Cards().back();
  const testing::Card& eaton = testing::Cards().front();
  ASSERT_EQ(std::string(apc.mib), "apc");
  ASSERT_EQ(std::string(eaton.mib), "ups-mib");
  const auto told = probe(eaton, "&mib=apc");
  EXPECT_NE(told.body.find("mib=\"apc\""), std::string::npos) << told.body;
  EXPECT_EQ(told.body.find("upsprobe_input_voltage_volts{"), std::string::npos) << told.body;
  const auto module = probe(apc, "&module=ups-mib");
  EXPECT_NE(module.body.find("mib=\"ups-mib\""), std::string::npos) << module.body;
  EXPECT_EQ(probe(apc, "&mib=powernet").status, 400);
  EXPECT_EQ(probe(apc, "&mib=apc&module=apc").status, 400);
}

// A wrong value is named with its option and what it should be.
TEST(ExporterPeer, AWrongValueNamesItsOption) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--timeout=5s"}, "--timeout: '5s' is not a whole number from 1 to 3600000\n"},
      {{"--max-probes", "0"}, "--max-probes: '0' is not a whole number from 1 to 100000\n"},
      {{"--allow", "10.20.0.1/16"},
       "--allow: '10.20.0.1/16' is no range: host bits are set after the prefix\n"},
      {{"--allow", "ups;rm"}, "--allow: 'ups;rm' is not a host name, an address or a range\n"},
      {{"--web.host=10.0.0.1"}, "--web.host: '10.0.0.1' is not a host name\n"},
      {{"--web.max-connections-per-client=0"},
       "--web.max-connections-per-client: '0' is not a whole number from 1 to 1024\n"},
      {{"--web.listen-address", "localhost"},
       "--web.listen-address: 'localhost' is not an ADDRESS:PORT to listen on\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {UPSPROBE_EXPORTER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = RunCommand({Unprivileged(argv)});
    EXPECT_EQ(result.exitCode, 2) << c.says;
    EXPECT_NE(result.err.find(std::string("upsprobe-exporter: ") + c.says), std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace upsprobe
