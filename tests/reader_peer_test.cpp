// The command-line reader as a user runs it, against Net-SNMP's agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>

#include "helpers/child_process.h"
#include "helpers/responder.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using testing::Outgoing;
using testing::Responder;
using testing::RunCommand;

// upsprobe-read with `args`, in the C locale.
testing::CommandResult Read(std::vector<std::string> args) {
  args.insert(args.begin(), UPSPROBE_READ);
  return RunCommand({args, {{"LC_ALL", "C"}}, "", ""});
}

TEST(UpsprobeRead, PrintsTheReadOutOfARealAgent) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  testing::Snmpd agent(KnownUpsObjects());
  ASSERT_TRUE(agent.running()) << agent.why();
  const auto result = Read({"--port", std::to_string(agent.port()), "127.0.0.1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::string expected = "Time=[0-9]{2}:[0-9]{2}:[0-9]{2}\n";
  for (const std::string& line : KnownUpsReadOut()) expected += line + "\n";
  EXPECT_TRUE(std::regex_match(result.out, std::regex(expected))) << result.out;
}

// The machine-readable forms, read by the tools that consume them.
TEST(UpsprobeRead, JsonCheckAndOutputFileForARealAgent) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  testing::Snmpd agent(KnownUpsObjects());
  ASSERT_TRUE(agent.running()) << agent.why();
  const std::string port = std::to_string(agent.port());

  const testing::TempDir dir;
  const auto json =
      Read({"--port", port, "--format", "json", "--output", dir.File("ups.json"), "127.0.0.1"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, "");
  if (RunCommand({{"sh", "-c", "command -v jq"}}).ok()) {
    const auto parsed = RunCommand(
        {{"jq", "-e",
          ".complete and .runtimeSeconds == 3720 and .readings[0].text == \"ups-lab\" and "
          ".readings[4].value == 17",
          dir.File("ups.json")}});
    EXPECT_TRUE(parsed.ok()) << parsed.out << parsed.err;
  }

  const auto check = Read({"--port", port, "--check", "127.0.0.1"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(check.out.substr(0, 48), "UPS OK - runtime 62 min, capacity 100%, load 17%");
  const auto critical = Read({"--port", port, "--check", "--critical-runtime", "63", "127.0.0.1"});
  EXPECT_EQ(critical.exitCode, 2) << critical.out;
}

// Several hosts: read together, printed in the order given, and the exit
// status of the worst. A silent one takes one timeout, not one per host.
TEST(UpsprobeRead, SeveralHostsInOrderWithTheWorstStatus) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  testing::Snmpd agent(KnownUpsObjects());
  ASSERT_TRUE(agent.running()) << agent.why();
  const std::string port = std::to_string(agent.port());
  // 127.0.0.2 has nothing on the agent's port: port-unreachable at once.
  const auto text = Read({"--port", port, "--verbose", "127.0.0.2", "127.0.0.1"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out.substr(0, 18), "==> 127.0.0.2 <==\n") << text.out;
  EXPECT_NE(text.out.find("\n\n==> 127.0.0.1 <==\nTime="), std::string::npos) << text.out;
  EXPECT_NE(
      text.err.find("upsprobe-read: 127.0.0.2: sysName (1.3.6.1.2.1.1.5.0): port unreachable\n"),
      std::string::npos)
      << text.err;
  const auto check = Read({"--port", port, "--check", "127.0.0.1", "127.0.0.2"});
  EXPECT_EQ(check.exitCode, 3) << check.out;
  const auto bothWell = Read({"--port", port, "--format", "prometheus", "127.0.0.1", "localhost"});
  EXPECT_EQ(bothWell.exitCode, 0) << bothWell.err;
  EXPECT_NE(bothWell.out.find("upsprobe_up{host=\"localhost\"} 1\n"), std::string::npos);
}

// The full read-out of the known UPS after a time line.
std::regex KnownReadOut() {
  std::string expected = "Time=[0-9]{2}:[0-9]{2}:[0-9]{2}\n";
  for (const std::string& line : KnownUpsReadOut()) expected += line + "\n";
  return std::regex(expected);
}

// The known UPS that answers nothing until all nine requests are in: a
// reader asking one object after another would see only silence.
TEST(UpsprobeRead, AsksAllNineObjectsAtOnceAndASilentHostCostsOneTimeout) {
  auto waiting = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  const auto agent = testing::AgentScript(KnownUpsObjects());
  Responder patient([waiting, agent](const std::vector<std::uint8_t>& datagram) {
    waiting->push_back(datagram);
    std::vector<Outgoing> out;
    if (waiting->size() != kReadings.size()) return out;
    for (const auto& request : *waiting) {
      for (Outgoing& reply : agent(request)) out.push_back(std::move(reply));
    }
    return out;
  });
  const auto read = Read(
      {"--timeout", "5000", "--port", std::to_string(patient.port()), "--verbose", "127.0.0.1"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(std::regex_match(read.out, KnownReadOut())) << read.out;

  // Silence: nine requests, each said to be unanswered, and one timeout
  // of waiting, not nine (generously bounded).
  Responder silent([](const auto&) { return std::vector<Outgoing>{}; });
  const auto start = std::chrono::steady_clock::now();
  const auto quiet = Read(
      {"--timeout", "1000", "--port", std::to_string(silent.port()), "--verbose", "127.0.0.1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(silent.received().size(), kReadings.size());
  std::size_t unanswered = 0;
  for (std::size_t at = 0;
       (at = quiet.err.find("no reply within the timeout", at)) != std::string::npos; ++at) {
    ++unanswered;
  }
  EXPECT_EQ(unanswered, kReadings.size()) << quiet.err;
  EXPECT_LT(took, std::chrono::seconds(3));
}

// An agent that drops the first request for each object answers the
// retry.
Responder::Script DropsFirstRequests() {
  auto seen = std::make_shared<std::map<std::string, int>>();
  return [seen, agent = testing::AgentScript(KnownUpsObjects())](
             const std::vector<std::uint8_t>& datagram) {
    const auto request = ber::DecodeRequest(datagram);
    if (!request || request->oids.empty() || (*seen)[request->oids[0]]++ == 0) {
      return std::vector<Outgoing>{};
    }
    return agent(datagram);
  };
}

TEST(UpsprobeRead, RetriesAskAgainAfterATimeout) {
  Responder first(DropsFirstRequests());
  const auto once = Read({"--timeout", "200", "--port", std::to_string(first.port()), "127.0.0.1"});
  EXPECT_EQ(once.exitCode, 1);
  Responder second(DropsFirstRequests());
  const auto retried = Read(
      {"--timeout", "200", "--retries", "1", "--port", std::to_string(second.port()), "127.0.0.1"});
  EXPECT_EQ(retried.exitCode, 0) << retried.err;
  EXPECT_TRUE(std::regex_match(retried.out, KnownReadOut())) << retried.out;
  EXPECT_EQ(second.received().size(), 2 * kReadings.size());
}

// More hosts in flight asked for than the open-file limit allows: hosts
// wait for a descriptor, no query fails for want of one.
TEST(UpsprobeRead, ManyHostsUnderALowOpenFileLimit) {
  Responder agent(testing::AgentScript(KnownUpsObjects()));
  std::vector<std::string> args = {"sh",
                                   "-c",
                                   "ulimit -n 64 && exec \"$0\" \"$@\"",
                                   UPSPROBE_READ,
                                   "--parallel",
                                   "1000",
                                   "--verbose",
                                   "--format",
                                   "json",
                                   "--port",
                                   std::to_string(agent.port())};
  for (int host = 0; host < 200; ++host) args.emplace_back("127.0.0.1");
  const auto result = RunCommand({args, {{"LC_ALL", "C"}}, "", ""});
  EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 2000);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(agent.received().size(), 200 * kReadings.size());
}

TEST(UpsprobeRead, SilentAgentAndWrongUsage) {
  // A silent port: no run-time line, exit status 1.
  const auto silent =
      Read({"--timeout", "50", "--port", std::to_string(testing::UnusedUdpPort()), "127.0.0.1"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(std::count(silent.out.begin(), silent.out.end(), '\n'), 9) << silent.out;
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                {"--port", "x", "h"},
                                                {"--format", "xml", "h"},
                                                {"--parallel", "0", "h"},
                                                {"--retries", "-1", "h"},
                                                {"--warning-capacity", "101", "h"},
                                                {"--nonsense", "h"}}) {
    const auto result = Read(wrong);
    EXPECT_EQ(result.exitCode, 2) << (wrong.empty() ? "" : wrong[0]);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("--help"), std::string::npos);
  }
  const auto help = Read({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.substr(0, 35), "Usage: upsprobe-read [OPTION]... HO");
  const auto version = Read({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "upsprobe-read " UPSPROBE_VERSION "\n");
}

}  // namespace
}  // namespace upsprobe
