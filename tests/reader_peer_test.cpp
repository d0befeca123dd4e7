// The command-line reader as a user runs it, against Net-SNMP's agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "helpers/child_process.h"
#include "helpers/responder.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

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

// A UPS's name can neither add lines to the read-out nor drive the
// terminal it is printed on.
TEST(UpsprobeRead, AHostileNameStaysOneVisibleLine) {
  const std::string names[] = {
      "ups\nSysName=x\nRuntime=99 hour  0 min  0 sec\n",
      "ups\x1B]0;retitled\x07\x1B[2J\x1B[31mred\r\x9B"
      "2J",
  };
  for (const std::string& name : names) {
    auto objects = KnownUpsObjects();
    objects[Reading(ReadingId::SysName).oid] = ber::Value::OctetString(name);
    const testing::Responder ups(testing::AgentScript(objects));
    const std::string port = std::to_string(ups.port());
    for (const auto& args : {std::vector<std::string>{"--port", port, "127.0.0.1"},
                             {"--port", port, "127.0.0.1", "localhost"}}) {
      const auto result = Read(args);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.out.find_first_of("\x1B\r\x07"), std::string::npos) << result.out;
      const long hosts = static_cast<long>(args.size()) - 2;
      const long expectedLines = hosts == 1 ? 10 : hosts * 11 + (hosts - 1);
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), expectedLines)
          << result.out;
      EXPECT_EQ(result.out.substr(result.out.rfind("Runtime=")), KnownUpsReadOut().back() + "\n");
    }
  }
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
                                                {"--warning-capacity", "101", "h"},
                                                {"--timeout", "0", "h"},
                                                {"--critical-runtime", "20", "h"},
                                                {"--warning-capacity", "20", "h"},
                                                {"--warning-load", "95", "h"},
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
