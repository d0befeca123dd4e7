// The exporter's HTTP side against a scripted prober: what it asks, what
// it refuses, and what it answers.
#include "exporter/exporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "exporter/engine_prober.h"
#include "helpers/child_process.h"
#include "helpers/http.h"
#include "helpers/responder.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"

namespace upsprobe::exporter {
namespace {

using std::chrono::milliseconds;
using testing::HttpExchange;
using testing::HttpGet;

// Each case parses its text with 161 as the port to use when the text gives none, as the plain
// name getting 161 shows. A bare IPv6 address takes the default port because its colons cannot
// also carry one. Refusals cover ports at 0 and past 65535, unbalanced or trailing brackets, a
// bracketed name, and text containing a newline, a space, a leading dash or path segments.
TEST(ParseTarget, HostsPortsAndWhatIsNoHost) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  };
  const Case cases[] = {
      {"ups-a.example.org", "ups-a.example.org", 161},
      {"10.1.2.3", "10.1.2.3", 161},
      {"10.1.2.3:1161", "10.1.2.3", 1161},
      {"ups:65535", "ups", 65535},
      {"[2001:db8::1]", "2001:db8::1", 161},
      {"[2001:db8::1]:1161", "2001:db8::1", 1161},
      {"2001:db8::1", "2001:db8::1", 161},
      {"", nullptr, 0},
      {"ups:", nullptr, 0},
      {"ups:0", nullptr, 0},
      {"ups:65536", nullptr, 0},
      {"ups:16x", nullptr, 0},
      {"[ups]:161", nullptr, 0},
      {"[2001:db8::1", nullptr, 0},
      {"[2001:db8::1]x", nullptr, 0},
      {"2001:db8::zz", nullptr, 0},
      {"ups\nforged", nullptr, 0},
      {"ups a", nullptr, 0},
      {"-oProxyCommand", nullptr, 0},
      {"ups/../x", nullptr, 0},
  };
  for (const Case& c : cases) {
    // The second argument is the default port, so the cases without a port expect 161 and the
    // cases with one expect the port they give.
    const auto target = ParseTarget(c.text, 161);
    if (c.host == nullptr) {
      EXPECT_FALSE(target) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, so that this case ends before target-> would read an empty
    // result.
    ASSERT_TRUE(target) << c.text;
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
  }
  // A 300-octet name is longer than the 253 octets a DNS name may carry (see HostNames below), so
  // it is refused.
  EXPECT_FALSE(ParseTarget(std::string(300, 'a'), 161));
}

// Entries may be names, single addresses or CIDR ranges, for IPv4 and IPv6. A prefix past the
// address width is refused: /33 for IPv4 and /129 for IPv6. A missing prefix or a missing address
// is refused too.
TEST(AllowList, NamesAddressesAndRanges) {
  AllowList allow;
  for (const char* entry : {"UPS-A.example.org.", "10.20.0.0/16", "192.0.2.7", "2001:db8::/32"}) {
    EXPECT_TRUE(allow.Add(entry)) << entry;
  }
  for (const char* wrong :
       {"", "10.0.0.0/33", "10.0.0.0/x", "2001:db8::/129", "a b", "-x", "10.0.0.0/", "/8"}) {
    EXPECT_FALSE(allow.Add(wrong)) << wrong;
  }
  const std::pair<const char*, bool> hosts[] = {
      {"ups-a.example.org", true}, {"ups-a.EXAMPLE.org.", true}, {"ups-b.example.org", false},
      {"10.20.255.1", true},       {"10.21.0.1", false},         {"192.0.2.7", true},
      {"192.0.2.8", false},        {"2001:db8:ffff::1", true},   {"2001:db9::1", false},
      {"::ffff:10.20.0.1", false},
  };
  for (const auto& [host, allowed] : hosts) EXPECT_EQ(allow.AllowsHost(host), allowed) << host;
  EXPECT_TRUE(AllowList().empty());
}

// HostNames judges the Host header. Add takes only names, never addresses, ports, brackets or a
// leading dot. Accepts takes a missing header, any IPv4 address or bracketed IPv6 address with an
// optional port, localhost in any case, and the added names. The whole name must match: a listed
// name followed by another domain is refused.
TEST(HostNames, AddressesLocalhostAndTheNamesGivenAreAnswered) {
  HostNames names;
  ASSERT_TRUE(names.Add("UPS-Exporter.example.org."));
  ASSERT_TRUE(names.Add("monitor"));
  for (const char* wrong : {"", "a b", "10.0.0.1", "::1", "[::1]", "-x", "x:1", ".x"}) {
    EXPECT_FALSE(names.Add(wrong)) << wrong;
  }
  const std::pair<const char*, bool> hosts[] = {
      {nullptr, true},  // HTTP/1.0 without Host
      {"127.0.0.1", true},
      {"127.0.0.1:11161", true},
      {"10.20.0.5:80", true},
      {"[::1]", true},
      {"[::1]:11161", true},
      {"[2001:db8::1]:11161", true},
      {"localhost", true},
      {"LocalHost.:11161", true},
      {"localhost:", true},
      {"ups-exporter.example.org", true},
      {"UPS-EXPORTER.example.org.:11161", true},
      {"monitor:11161", true},
      {"", false},
      {"rebound.example", false},
      {"rebound.example:11161", false},
      {"ups-exporter.example.org.rebound.example", false},
      {"localhost.rebound.example", false},
      {"127.0.0.1.rebound.example", false},
      {"127.1", false},
      {"monitor.", true},
      {"monitor..", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[127.0.0.1]", false},
      {"[localhost]", false},
      {"127.0.0.1:x", false},
      {"localhost:11161:1", false},
      {"localhost 11161", false},
      {"local%68ost", false},
  };
  for (const auto& [host, accepted] : hosts) {
    EXPECT_EQ(names.Accepts(host), accepted) << (host ? host : "no Host");
  }
  // A HostNames with nothing added still accepts localhost and addresses, but no other name.
  EXPECT_FALSE(HostNames().Accepts("ups-exporter.example.org"));
  EXPECT_TRUE(HostNames().Accepts("localhost:11161"));
  // The longest name DNS carries (253 octets) is the same name with the
  // root's dot after it; one octet more is none.
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(61, 'd');
  // The four labels of 63, 63, 63 and 61 octets plus their three dots make 253.
  ASSERT_EQ(longest.size(), 253u);
  ASSERT_TRUE(names.Add(longest));
  // The root's dot and a port after the longest name still pass, since neither counts toward the
  // 253.
  EXPECT_TRUE(names.Accepts((longest + ".:11161").c_str()));
  // 254 octets is one past the limit, so Add refuses it.
  EXPECT_FALSE(names.Add(longest + "e"));
}

// TargetKey identifies one UPS, and the per-target limit in
// ASecondProbeOfTheSameTargetIsTurnedAway relies on it. Case, the root's dot, an explicit default
// port and the spelling of an IPv6 address all fold into the same key. A different port gives a
// different key.
TEST(TargetKey, OneUpsHoweverItIsSpelt) {
  // The lambda dereferences ParseTarget's result without checking it, so every text given to key
  // must parse.
  const auto key = [](const char* text) { return TargetKey(*ParseTarget(text, 161)); };
  EXPECT_EQ(key("UPS-A.example.org."), key("ups-a.example.org:161"));
  EXPECT_EQ(key("[::1]"), key("0:0::1"));
  EXPECT_EQ(key("10.1.2.3"), key("10.1.2.3:161"));
  EXPECT_NE(key("10.1.2.3"), key("10.1.2.3:162"));
  EXPECT_NE(key("ups-a"), key("ups-b"));
  // A name is not looked up: it is another target than its address.
  EXPECT_NE(key("localhost"), key("127.0.0.1"));
}

// The header is Prometheus's scrape timeout in seconds. The result is in milliseconds and is
// bounded by most. With one attempt, 2 s gives 1500 ms; with two attempts, 2.5 s gives 1000 ms. A
// missing, unreadable, negative, NaN or huge header falls back to most. A header of 10 s gives
// 5000 ms, because most caps it.
TEST(ProbeTimeout, LeavesPrometheusTimeToReadTheAnswer) {
  struct Case {
    const char* header;
    unsigned attempts;
    // most is the --timeout bound in milliseconds. The 100 ms floor gives way to it when it is
    // lower, as the 50 and 20 rows show.
    long long most;
    long long expected;
  };
  const Case cases[] = {
      {nullptr, 1, 5000, 5000},
      {"10", 1, 5000, 5000},
      {"2", 1, 5000, 1500},
      {"2.5", 2, 5000, 1000},
      {"0.4", 1, 5000, 200},
      {"x", 1, 5000, 5000},
      {"-3", 1, 5000, 5000},
      {"nan", 1, 5000, 5000},
      {"1e9", 1, 5000, 5000},
      // Never less than 100 ms, unless --timeout is.
      {"0.4", 2, 5000, 100},
      {"0.3", 2, 5000, 100},
      {"0.1", 1, 5000, 100},
      {"0.001", 3, 5000, 100},
      {"1e-300", 1, 5000, 100},
      {"0.1", 1, 50, 50},
      {"2", 1, 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeTimeout(c.header, c.attempts, milliseconds(c.most)).count(), c.expected)
        << (c.header ? c.header : "no header");
  }
}

// The exporter runs in the system's locale (systemd hands a service the
// system's LANG), where the decimal separator may be a comma; Prometheus
// writes the header with a point whatever the locale.
TEST(ProbeTimeout, ReadsTheHeaderWhateverTheLocale) {
  // A de_DE locale is compiled into the temporary folder with localedef, and LOCPATH makes
  // setlocale look there. LC_NUMERIC is switched only while "2.5" is read.
  const testing::TempDir dir;
  const std::string locale = "de_DE.UTF-8";
  // Built into the test's own folder, as the system may have no locale
  // whose separator is a comma.
  testing::RunCommand({{"localedef", "-i", "de_DE", "-f", "UTF-8", dir.File(locale)}});
  // Copied into a std::string, because the pointer setlocale returns may be overwritten by the
  // next setlocale call.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // If localedef failed or the locale has no comma, set or comma stays false and the case is
  // skipped rather than failed.
  const bool set = std::setlocale(LC_NUMERIC, locale.c_str()) != nullptr;
  const bool comma = set && std::localeconv()->decimal_point == std::string(",");
  const auto timeout = ProbeTimeout("2.5", 1, milliseconds(5000));
  // The locale and LOCPATH are restored before GTEST_SKIP or EXPECT can end the case, so later
  // tests never run with a comma separator.
  std::setlocale(LC_NUMERIC, before.c_str());
  ::unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma (localedef, package locales)";
  // 2000 ms holds only if "2.5" was read as two and a half seconds. A read that stopped at the
  // point would see 2, and give the table's 1500.
  EXPECT_EQ(timeout.count(), 2000);
}

// A prober that answers with the known UPS, or holds the probes until told.
class ScriptedProber final : public Prober {
 public:
  // Holds the arguments of one Start call. checksAddress records only whether an allow list was
  // passed, which the exporter does when a looked-up address must still be checked.
  struct Started {
    Target target;
    milliseconds timeout;
    bool checksAddress;
    std::shared_ptr<const SnmpSecurity> security;
  };

  // Records the call under mutex_, then answers in one of three ways. "forbidden.example.org" is
  // answered at once as forbidden. While holding, the callback is parked and waiters are woken.
  // Otherwise the known reading is answered at once. Each immediate answer runs done after
  // unlocking, so a callback that reaches back into this prober on the same thread does not block
  // on mutex_.
  void Start(const Target& target, milliseconds timeout, const AllowList* allow,
             std::shared_ptr<const SnmpSecurity> security, ProbeDone done) override {
    std::unique_lock lock(mutex_);
    started_.push_back({target, timeout, allow != nullptr, std::move(security)});
    if (target.host == "forbidden.example.org") {
      lock.unlock();
      // The first field is the forbidden flag, as EngineProber.ReadsAnIPv6Target reads it; the
      // reading is left empty.
      done({true, {}});
      return;
    }
    if (hold_) {
      held_.push_back(std::move(done));
      changed_.notify_all();
      return;
    }
    lock.unlock();
    done({false, KnownReading(target.host)});
  }

  // Builds one result for each row of kReadings from the simulated known UPS. Each value's BER
  // type and contents become text, or "" if ValueText gives none. ReadingOf then turns the answers
  // into a reading labelled with host; this is where the 3720 runtime checked below comes from.
  static HostReading KnownReading(const std::string& host) {
    HostAnswers answers;
    answers.started = std::chrono::system_clock::now();
    for (const ReadingRow& row : kReadings) {
      QueryResult result;
      // row.id indexes KnownUps() by its numeric value.
      const auto& value = KnownUps()[static_cast<std::size_t>(row.id)].value;
      result.value = ber::ValueText(value.type, value.contents).value_or("");
      result.type = value.type;
      answers.results.push_back(std::move(result));
    }
    return ReadingOf(host, answers);
  }

  // Must be called before the clients start, so that their probes stay in progress until Release.
  void Hold() {
    const std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Waits up to 10 s for count parked callbacks. It returns false on timeout, so the ASSERT fails
  // instead of hanging.
  bool WaitForHeld(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.size() >= count; });
  }
  // hold_ is cleared and the parked callbacks are taken out under the lock. They are then run
  // without it, so a Start arriving meanwhile is answered at once. Each callback gets a reading
  // labelled "held".
  void Release() {
    std::vector<ProbeDone> held;
    {
      const std::lock_guard lock(mutex_);
      hold_ = false;
      held.swap(held_);
    }
    for (auto& done : held) done({false, KnownReading("held")});
  }
  // Returns a copy under the lock, because client threads call Start concurrently.
  std::vector<Started> started() {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  // A fixed count, so that upsprobe_exporter_snmpv3_agents_remembered has a known value in
  // PromtoolAcceptsBothExpositions.
  std::size_t AgentsRemembered() const override { return 3; }

 private:
  // Guards hold_, held_ and started_. changed_ is signalled whenever held_ grows.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  std::vector<ProbeDone> held_;
  std::vector<Started> started_;
};

class ExporterTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which port() reads back. The version is fixed to
  // match the build_info sample checked later. Calling this again replaces exporter_, destroying
  // the previous Exporter.
  void StartExporter(ExporterOptions options = {}) {
    options.listenPort = 0;
    options.version = "1.2.3.4";
    exporter_ = std::make_unique<Exporter>(std::move(options), prober_);
    ASSERT_TRUE(exporter_->Start()) << exporter_->why();
  }
  std::uint16_t port() const { return exporter_->port(); }

  // Declared before exporter_, so it is destroyed after it: the Exporter built with prober_ never
  // outlives it.
  ScriptedProber prober_;
  std::unique_ptr<Exporter> exporter_;
};

// With no scrape-timeout header, the probe is started with kSNMPTimeout. The host label carries no
// port, although the target had one.
TEST_F(ExporterTest, AProbeAnswersTheReadersSamplesAndItsSuccess) {
  StartExporter();
  auto reply = HttpGet(port(), "/probe?target=10.1.2.3:1161");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(reply.body.find("upsprobe_battery_runtime_seconds{host=\"10.1.2.3\"} 3720\n"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("\nupsprobe_probe_success 1\n"), std::string::npos);
  ASSERT_EQ(prober_.started().size(), 1u);
  EXPECT_EQ(prober_.started()[0].target.port, 1161);
  EXPECT_EQ(prober_.started()[0].timeout, kSNMPTimeout);

  // Prometheus's deadline, less a margin, bounds the SNMP wait.
  HttpGet(port(), "/probe?target=ups", {{"X-Prometheus-Scrape-Timeout-Seconds", "2"}});
  EXPECT_EQ(prober_.started().back().timeout, milliseconds(1500));
  EXPECT_EQ(prober_.started().back().target.port, kSNMPPort);

  const auto index = HttpGet(port(), "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("href=\"/metrics\""), std::string::npos);
  EXPECT_EQ(HttpGet(port(), "/nowhere").status, 404);
  // The body's Content-Length is sent, so the whole request is read before the 405 for a method
  // other than GET.
  EXPECT_EQ(HttpExchange(port(),
                         "POST /probe?target=ups HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Connection: close\r\nContent-Length: 3\r\n\r\nabc")
                .status,
            405);
}

TEST_F(ExporterTest, MalformedAndOversizedRequestsAreRefused) {
  StartExporter();
  // Each is refused with 400: no target, an empty target, two targets, a target whose decoded text
  // carries a newline and a sample line, an unknown parameter, or a port past 65535.
  for (const char* target : {"/probe", "/probe?target=", "/probe?target=a&target=b",
                             "/probe?target=ups%0Aupsprobe_up%201", "/probe?target=ups&other=x",
                             "/probe?target=ups:99999"}) {
    const auto reply = HttpGet(port(), target);
    EXPECT_EQ(reply.status, 400) << target;
    // The only newline is the last character, so the refusal is a single line.
    EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << "one line: " << reply.body;
  }
  struct Malformed {
    const char* request;
    const char* what;
  };
  // Each request is broken in its header block. Only a 4xx is required, since the HTTP library may
  // choose which one.
  const Malformed malformed[] = {
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "a header line that is none"},
      {"GET / HTTP/1.1\r\n\r\n", "no Host"},
      {"GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", "a space before the colon"},
      {"GET /\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       "a control character in the path"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
       "two Host headers"},
  };
  for (const Malformed& m : malformed) {
    // The 5 s bound keeps a connection left open from stalling the case.
    const int status = HttpExchange(port(), m.request, std::chrono::seconds(5)).status;
    EXPECT_GE(status, 400) << m.what;
    EXPECT_LT(status, 500) << m.what;
  }
  // A line the HTTP library cannot split into method and path: the
  // connection is closed without an answer.
  EXPECT_EQ(HttpExchange(port(), "GARBAGE\r\n\r\n", std::chrono::seconds(5)).status, 0);
  // An oversized request line and an oversized header are each refused with a 4xx.
  const auto longLine = HttpGet(port(), "/probe?target=" + std::string(40000, 'a'));
  EXPECT_GE(longLine.status, 400);
  EXPECT_LT(longLine.status, 500);
  const auto manyHeaders = HttpGet(port(), "/metrics", {{"X-Filler", std::string(20000, 'b')}});
  EXPECT_GE(manyHeaders.status, 400);
  EXPECT_LT(manyHeaders.status, 500);
  // None of the refused requests reached the prober.
  EXPECT_TRUE(prober_.started().empty()) << "nothing was probed";
}

// A page whose name was rebound to the exporter's address: the browser
// sends the page's name as Host, and gets nothing of the exporter.
TEST_F(ExporterTest, ARequestForAnotherNameIsRefusedBeforeAnythingIsDone) {
  // Every path gets 403 with the same body for a foreign Host, including an unknown path and
  // /probe without a target. Those would otherwise get 404 and 400, so the Host check comes before
  // routing and parameter checks.
  ExporterOptions options;
  ASSERT_TRUE(options.hostNames.Add("ups-exporter.example.org"));
  StartExporter(std::move(options));
  const auto request = [](const std::string& path, const char* host) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  };
  for (const char* path : {"/probe?target=ups", "/metrics", "/", "/nowhere", "/probe"}) {
    const auto reply = HttpExchange(port(), request(path, "rebound.example:11161"));
    EXPECT_EQ(reply.status, 403) << path;
    EXPECT_EQ(reply.body, "forbidden\n") << path;
  }
  // A POST with a foreign Host also gets 403, not 405.
  EXPECT_EQ(HttpExchange(port(),
                         "POST /probe?target=ups HTTP/1.1\r\nHost: rebound.example\r\n"
                         "Content-Length: 3\r\nConnection: close\r\n\r\nabc")
                .status,
            403);
  EXPECT_TRUE(prober_.started().empty());
  // Neither counter moved, so a request refused for its Host is counted as no probe at all.
  const auto metrics = HttpGet(port(), "/metrics").body;
  EXPECT_NE(metrics.find("upsprobe_exporter_probes_total{outcome=\"success\"} 0\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("upsprobe_exporter_probes_total{outcome=\"bad_request\"} 0\n"),
            std::string::npos)
      << "a refused request is no probe";

  // The added name with a port, localhost, and bracketed loopback on any port are each accepted.
  for (const char* host : {"ups-exporter.example.org:11161", "localhost", "[::1]:1"}) {
    EXPECT_EQ(HttpExchange(port(), request("/probe?target=ups", host)).status, 200) << host;
  }
  EXPECT_EQ(HttpExchange(port(), "GET /probe?target=ups HTTP/1.0\r\n\r\n").status, 200)
      << "HTTP/1.0 without Host";
  // Three probes in the loop and one over HTTP/1.0 make four.
  EXPECT_EQ(prober_.started().size(), 4u);
}

// One probe of a UPS at a time: a client cannot make the exporter send one
// UPS more datagrams by asking for it many times at once.
TEST_F(ExporterTest, ASecondProbeOfTheSameTargetIsTurnedAway) {
  StartExporter();
  prober_.Hold();
  std::vector<std::thread> clients;
  std::vector<int> statuses(2);
  // Each thread writes only its own slot of statuses, and the slots are read only after join.
  for (std::size_t i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] {
      statuses[i] =
          HttpGet(port(), i == 0 ? "/probe?target=ups-a" : "/probe?target=ups-a:1161").status;
    });
  }
  // Both probes are parked, so ups-a and ups-a:1161 passed the per-target check as two keys.
  ASSERT_TRUE(prober_.WaitForHeld(2)) << "another port is another target";
  // Each of these folds to one of the two keys in progress, so each gets 503. The three refusals
  // make the overloaded count of 3 below.
  for (const char* same :
       {"/probe?target=ups-a", "/probe?target=UPS-A.:161", "/probe?target=ups-a:1161"}) {
    const auto reply = HttpGet(port(), same);
    EXPECT_EQ(reply.status, 503) << same;
    EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << "one line: " << reply.body;
  }
  EXPECT_EQ(prober_.started().size(), 2u);
  EXPECT_NE(HttpGet(port(), "/metrics")
                .body.find("upsprobe_exporter_probes_total{outcome=\"overloaded\"} 3\n"),
            std::string::npos);
  prober_.Release();
  for (auto& client : clients) client.join();
  for (const int status : statuses) EXPECT_EQ(status, 200);
  // Once answered, the target is free at once.
  EXPECT_EQ(HttpGet(port(), "/probe?target=ups-a").status, 200);
  EXPECT_EQ(HttpGet(port(), "/probe?target=ups-a").status, 200);
}

// Stop waits for every probe in progress to end and resume its
// connection before it stops the daemon: a resume under MHD_stop_daemon
// would use a connection already freed. That the callback resumes before
// it counts the probe out cannot be timed from here (the window lies
// between two lines of the callback); what can be seen is that Stop waits,
// and that a connection kept open suspends no probe once Stop is waiting.
TEST_F(ExporterTest, StopWaitsForTheProbesInProgressAndStartsNoMore) {
  StartExporter();
  prober_.Hold();
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      // Each client has its own 5 s bound, so join cannot hang if Stop closes the connection.
      HttpGet(port(), "/probe?target=ups-" + std::to_string(i), {}, std::chrono::seconds(5));
    });
  }
  ASSERT_TRUE(prober_.WaitForHeld(4));
  // The request is sent without its final empty line, so the exporter holds the connection without
  // a complete request.
  testing::StalledClient late(port(), "GET /probe?target=ups-late HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_TRUE(late.connected());
  std::this_thread::sleep_for(milliseconds(200));  // taken in by the exporter

  auto stopped = std::async(std::launch::async, [&] { exporter_->Stop(); });
  // Stop no longer listens once it waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // HttpGet reports status 0 when no answer comes, as for "GARBAGE" above. The loop ends when the
  // listener has closed, or at the 5 s deadline.
  while (HttpGet(port(), "/metrics", {}, milliseconds(500)).status != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  // An extra 200 ms, in which Stop would have returned had it not been waiting for the held
  // probes.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(stopped.wait_for(milliseconds(0)), std::future_status::timeout);
  // Completing the request while Stop waits gets 503, and the prober count stays at 4: no new
  // probe starts.
  const auto reply = late.Finish("Connection: close\r\n\r\n", std::chrono::seconds(5));
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(prober_.started().size(), 4u);
  prober_.Release();
  // Releasing the four probes lets Stop finish.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (auto& client : clients) client.join();
}

// Credentials come from the configuration by name, never in the URL, and
// go only where it sends them: an auth to the targets its hosts: and
// targets: entries give it, on their port; default_auth only to targets
// the allow list admits. Anything else is refused with nothing sent and
// nothing of the configuration said.
TEST_F(ExporterTest, AnAuthGoesOnlyToTheTargetsTheConfigurationGivesIt) {
  const testing::TempDir dir;
  const std::string file = dir.File("upsprobe.yml");
  // Three auths are defined. "lab" lists its own targets, a name and a /24. "ups" is bound to
  // ups-a.example.org through hosts:. "fallback" is the default_auth.
  std::ofstream(file) << "auths:\n"
                         "  lab:\n    version: 2\n    community: public\n"
                         "    targets: [ups-b, 10.9.0.0/24]\n"
                         "  ups:\n    version: 3\n    username: monitor\n"
                         "    security_level: authPriv\n    auth_protocol: SHA256\n"
                         "    password: \"an auth passphrase\"\n    priv_protocol: AES\n"
                         "    priv_password: \"a priv passphrase\"\n"
                         "  fallback:\n    version: 2\n    community: everywhere\n"
                         "hosts:\n  ups-a.example.org: ups\n"
                         "default_auth: fallback\n";
  ::chmod(file.c_str(), 0600);
  auto config = LoadConfig(file);
  ASSERT_TRUE(config) << config.error;
  // One Securities built from the configuration serves both exporters started below.
  const auto securities = std::make_shared<const Securities>(*config.value);

  struct Case {
    const char* path;
    int status;
    const char* community;  // what the probe is asked with; "v3": the user
  };
  // For a refusal, the prober's start count must not change, and the body must name none of the
  // file, the auth names or the passphrases. For a success, exactly one probe starts, and its
  // security is compared by version for "v3" and by community otherwise.
  const auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const std::size_t before = prober_.started().size();
      const auto reply = HttpGet(port(), c.path);
      EXPECT_EQ(reply.status, c.status) << c.path;
      if (c.status != 200) {
        EXPECT_EQ(prober_.started().size(), before) << c.path << ": nothing is sent";
        for (const char* secret : {"upsprobe.yml", "lab", "nosuch", "fallback", "passphrase"}) {
          EXPECT_EQ(reply.body.find(secret), std::string::npos) << c.path << ": " << reply.body;
        }
        continue;
      }
      ASSERT_EQ(prober_.started().size(), before + 1) << c.path;
      const auto security = prober_.started().back().security;
      ASSERT_TRUE(security) << c.path;
      if (std::string(c.community) == "v3") {
        EXPECT_EQ(security->version, SnmpVersion::kV3) << c.path;
      } else {
        EXPECT_EQ(security->community, c.community) << c.path;
      }
    }
  };
  ExporterOptions options;
  options.securities = securities;
  StartExporter(std::move(options));
  run({
      {"/probe?target=ups-b&auth=lab", 200, "public"},
      {"/probe?target=ups-b", 200, "public"},
      {"/probe?target=10.9.0.7", 200, "public"},
      {"/probe?target=UPS-A.example.org", 200, "v3"},
      {"/probe?target=ups-a.example.org:1161", 403, nullptr},  // not its port
      {"/probe?target=ups-a.example.org&auth=lab", 403, nullptr},
      {"/probe?target=127.0.0.77:17777&auth=lab", 403, nullptr},
      {"/probe?target=ups-b:17777&auth=lab", 403, nullptr},
      {"/probe?target=ups-c", 403, nullptr},  // default_auth, but no allow list
      {"/probe?target=ups-b&auth=nosuch", 403, nullptr},
      {"/probe?target=ups-b&auth=lab&auth=ups", 400, nullptr},
      {"/probe?target=ups-b&auth=", 400, nullptr},
      {"/probe?target=ups-b&community=public", 400, nullptr},
  });
  ExporterOptions allowing;
  allowing.securities = securities;
  allowing.allow.Add("ups-c");
  allowing.allow.Add("ups-b");
  StartExporter(std::move(allowing));
  run({
      {"/probe?target=ups-c", 200, "everywhere"},
      {"/probe?target=ups-b", 200, "public"},
      {"/probe?target=10.8.0.1", 403, nullptr},
  });
}

// The engine's prober reads an IPv6 target, and checks it against the
// allow list.
TEST(EngineProber, ReadsAnIPv6Target) {
  std::unique_ptr<testing::Responder> agent;
  try {
    // A real agent on ::1 at a system-chosen port answers with the known UPS objects. If ::1
    // cannot be bound, the case is skipped.
    agent = std::make_unique<testing::Responder>(testing::AgentScript(KnownUpsObjects()), "::1", 0);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "::1 is not configured: " << e.what();
  }
  EngineProber prober(0, 1);
  AllowList allow;
  ASSERT_TRUE(allow.Add("::1/128"));
  AllowList elsewhere;
  ASSERT_TRUE(elsewhere.Add("2001:db8::/32"));
  // Three passes: no list, a list admitting ::1, and a list that does not. Only the last is
  // forbidden, and only the first two produce a complete reading.
  for (const AllowList* list : std::vector<const AllowList*>{nullptr, &allow, &elsewhere}) {
    // A new promise each pass, since a promise's value can be set only once.
    std::promise<ProbeOutcome> outcome;
    prober.Start({"::1", agent->port()}, std::chrono::seconds(2), list, nullptr,
                 [&outcome](ProbeOutcome done) { outcome.set_value(std::move(done)); });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const ProbeOutcome result = future.get();
    EXPECT_EQ(result.forbidden, list == &elsewhere);
    EXPECT_EQ(result.reading.complete, list != &elsewhere);
  }
  prober.Stop();
}

TEST_F(ExporterTest, OnlyAllowedTargetsAreProbed) {
  ExporterOptions options;
  ASSERT_TRUE(options.allow.Add("10.20.0.0/16"));
  ASSERT_TRUE(options.allow.Add("ups-a.example.org"));
  StartExporter(std::move(options));
  // Both targets are admitted as written, so they are started with no allow list to check
  // (checksAddress false).
  EXPECT_EQ(HttpGet(port(), "/probe?target=10.20.1.1").status, 200);
  EXPECT_EQ(HttpGet(port(), "/probe?target=ups-a.example.org").status, 200);
  // An address outside every entry is refused before any probe starts.
  EXPECT_EQ(HttpGet(port(), "/probe?target=10.21.1.1").status, 403);
  EXPECT_EQ(HttpGet(port(), "/probe?target=[2001:db8::1]").status, 403);
  // A name not listed is looked up, and its address must be in the list.
  EXPECT_EQ(HttpGet(port(), "/probe?target=forbidden.example.org").status, 403);
  const auto started = prober_.started();
  ASSERT_EQ(started.size(), 3u) << "the refused addresses were never probed";
  EXPECT_FALSE(started[0].checksAddress);
  EXPECT_FALSE(started[1].checksAddress);
  // The unlisted name is started with the list, so its looked-up address is checked.
  // ScriptedProber answers it as forbidden, which gives the 403 above.
  EXPECT_TRUE(started[2].checksAddress);
}

// A probe in progress holds no thread: others, and the exporter's own
// metrics, are answered meanwhile; past the bound a probe gets 503.
TEST_F(ExporterTest, ProbesBeyondTheBoundAreTurnedAwayNotPiledUp) {
  ExporterOptions options;
  options.maxProbes = 4;
  // At most four probes may be in progress at once.
  StartExporter(std::move(options));
  prober_.Hold();
  std::vector<std::thread> clients;
  std::vector<int> statuses(4);
  for (std::size_t i = 0; i < 4; ++i) {
    clients.emplace_back(
        [&, i] { statuses[i] = HttpGet(port(), "/probe?target=ups-" + std::to_string(i)).status; });
  }
  ASSERT_TRUE(prober_.WaitForHeld(4));
  // The fifth probe gets 503 at once rather than waiting, and /metrics is still answered while
  // four probes are held.
  EXPECT_EQ(HttpGet(port(), "/probe?target=ups-4").status, 503);
  const auto metrics = HttpGet(port(), "/metrics");
  EXPECT_NE(metrics.body.find("upsprobe_exporter_probes_in_flight 4\n"), std::string::npos);
  EXPECT_NE(metrics.body.find("upsprobe_exporter_probes_total{outcome=\"overloaded\"} 1\n"),
            std::string::npos);
  prober_.Release();
  for (auto& client : clients) client.join();
  for (const int status : statuses) EXPECT_EQ(status, 200);
  // Once every probe has answered, the in-flight gauge is back to 0.
  EXPECT_NE(HttpGet(port(), "/metrics").body.find("upsprobe_exporter_probes_in_flight 0\n"),
            std::string::npos);
}

TEST_F(ExporterTest, SlowClientsDoNotDelayAProbe) {
  StartExporter();
  std::vector<std::unique_ptr<testing::StalledClient>> slow;
  // Each of the 200 clients sends part of a request line and stops. A complete probe must still be
  // answered within 5 s.
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<testing::StalledClient>(port(), "GET /probe?targ"));
    ASSERT_TRUE(slow.back()->connected());
  }
  const auto reply = HttpGet(port(), "/probe?target=ups", {}, std::chrono::seconds(5));
  EXPECT_EQ(reply.status, 200);
}

TEST_F(ExporterTest, PromtoolAcceptsBothExpositions) {
  if (!testing::Installed("promtool")) {
    GTEST_SKIP() << "promtool is not installed (package prometheus)";
  }
  StartExporter();
  // A successful probe and a 400 without a target seed the success and bad_request counters.
  HttpGet(port(), "/probe?target=ups");
  HttpGet(port(), "/probe");
  const testing::TempDir dir;
  for (const char* path : {"/probe?target=ups", "/metrics"}) {
    std::ofstream(dir.File("exposition")) << HttpGet(port(), path).body;
    const auto result = testing::RunCommand(
        {{"sh", "-c", "promtool check metrics < \"$0\"", dir.File("exposition")}});
    EXPECT_TRUE(result.ok()) << path << "\n" << result.out << result.err;
  }
  const auto metrics = HttpGet(port(), "/metrics").body;
  // success is 2: the probe above and the "/probe?target=ups" fetch in the loop. The process_
  // samples are matched only by name, since their values change from run to run.
  for (const char* sample : {"upsprobe_exporter_build_info{version=\"1.2.3.4\"} 1\n",
                             "upsprobe_exporter_probes_total{outcome=\"success\"} 2\n",
                             "upsprobe_exporter_probes_total{outcome=\"bad_request\"} 1\n",
                             "upsprobe_exporter_snmpv3_agents_remembered 3\n", "process_open_fds ",
                             "process_resident_memory_bytes ", "process_cpu_seconds_total "}) {
    EXPECT_NE(metrics.find(sample), std::string::npos) << sample << "\n" << metrics;
  }
}

}  // namespace
}  // namespace upsprobe::exporter
