// The command-line reader as a user runs it, against Net-SNMP's agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "helpers/child_process.h"
#include "helpers/responder.h"
#include "helpers/snmpd.h"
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

TEST(UpsprobeRead, SilentAgentAndWrongUsage) {
  // A silent port: no run-time line, exit status 1.
  const auto silent =
      Read({"--timeout", "50", "--port", std::to_string(testing::UnusedUdpPort()), "127.0.0.1"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(std::count(silent.out.begin(), silent.out.end(), '\n'), 9) << silent.out;
  EXPECT_EQ(Read({}).exitCode, 2);
  EXPECT_EQ(Read({"--port", "x", "h"}).exitCode, 2);
}

}  // namespace
}  // namespace upsprobe
