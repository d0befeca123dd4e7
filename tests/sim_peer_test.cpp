// The simulator's executable as a user runs it: answered by Net-SNMP's
// snmpget as a real agent would be, read whole by upsprobe-read, stopped by
// Ctrl+C, and giving up root when sudo started it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "helpers/child_process.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "probe/probe.h"
#include "snmp/snmp.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RunCommand;
using testing::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The simulator's executable on a loopback port that it picks itself, for
// the length of a test.
class SimProcess {
 public:
  explicit SimProcess(std::map<std::string, std::string> environment = {}) {
    process_ = std::make_unique<ChildProcess>(testing::ChildOptions{
        {UPSPROBE_SIM, "--port", "0", "--seed", "5"}, std::move(environment), "", log()});
    if (!process_->started()) return;
    // The first log line names the port: "serving on 127.0.0.1 port N ...".
    const std::regex serving("serving on 127\\.0\\.0\\.1 port ([0-9]+) ");
    for (int i = 0; i < 500 && process_->Running(); ++i) {
      std::smatch match;
      const std::string text = ReadFile(log());
      if (std::regex_search(text, match, serving)) {
        port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  bool serving() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return *process_; }
  std::string log() const { return dir_.File("sim.log"); }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

class UpsprobeSim : public ::testing::Test {
 protected:
  std::string SnmpGet(std::uint16_t port, const std::string& community, const std::string& oid) {
    const auto result = testing::RunSnmpget(home_, {"-v1", "-t", "0.5", "-On", "-c", community,
                                                    "127.0.0.1:" + std::to_string(port), oid});
    return result.out + result.err;
  }

  TempDir home_;
};

TEST_F(UpsprobeSim, SnmpgetReadsTheTypesOfARealUnit) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpget is not installed (package snmp)";
  SimProcess sim;
  ASSERT_TRUE(sim.serving()) << ReadFile(sim.log());
  const auto get = [&](ReadingId id) {
    const std::string oid = std::string(".") + Reading(id).oid;
    return testing::RunSnmpget(home_, {"-v1", "-t", "0.5", "-On", "-c", kCommunity,
                                       "127.0.0.1:" + std::to_string(sim.port()), oid});
  };
  const auto name = get(ReadingId::SysName);
  EXPECT_EQ(name.out, ".1.3.6.1.2.1.1.5.0 = STRING: \"upsprobe-sim\"\n") << name.err;
  for (const ReadingRow& row : kReadings) {
    if (row.id == ReadingId::SysName || row.id == ReadingId::RunTimeRemaining) continue;
    const auto gauge = get(row.id);
    EXPECT_TRUE(std::regex_match(gauge.out, std::regex(".* = Gauge32: [0-9]+\n"))) << gauge.err;
  }
  const auto runTime = get(ReadingId::RunTimeRemaining);
  EXPECT_TRUE(std::regex_match(runTime.out, std::regex(".* = Timeticks: \\([0-9]+00\\) .*\n")))
      << runTime.out << runTime.err;

  EXPECT_NE(SnmpGet(sim.port(), kCommunity, ".1.3.6.1.2.1.1.6.0").find("noSuchName"),
            std::string::npos);
  EXPECT_NE(SnmpGet(sim.port(), "public", ".1.3.6.1.2.1.1.5.0").find("Timeout"), std::string::npos);

  // The command-line reader reads it whole.
  const auto read =
      RunCommand({{UPSPROBE_READ, "--port", std::to_string(sim.port()), "127.0.0.1"}});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_NE(read.out.find("SysName=upsprobe-sim\n"), std::string::npos) << read.out;

  // Ctrl+C ends it at once, with status 0.
  ASSERT_EQ(::kill(sim.process().pid(), SIGINT), 0);
  EXPECT_EQ(sim.process().Wait(10s), 0) << ReadFile(sim.log());
}

TEST_F(UpsprobeSim, StopsOnTheFirstSignalWhileIdle) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SimProcess sim;
    ASSERT_TRUE(sim.serving()) << ReadFile(sim.log());
    ::kill(sim.process().pid(), signal);
    EXPECT_EQ(sim.process().Wait(10s), 0) << "signal " << signal;
  }
}

TEST_F(UpsprobeSim, GivesUpRootForTheUserWhoRanSudo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  SimProcess sim({{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}});
  ASSERT_TRUE(sim.serving()) << ReadFile(sim.log());
  const std::string status = ReadFile("/proc/" + std::to_string(sim.process().pid()) + "/status");
  EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nGid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex("\nGroups:[ \t]*\n"))) << "no groups left";
  const tSNMPRec request{Reading(ReadingId::SysName).oid, kCommunity, "127.0.0.1"};
  EXPECT_EQ(QuerySNMPValue(request, sim.port(), 2s), "upsprobe-sim");
}

TEST(UpsprobeSimUsage, SaysWhyItCannotListen) {
  const auto taken = RunCommand({{UPSPROBE_SIM, "--address", "192.0.2.1", "--port", "9"}});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.err.find("cannot listen on 192.0.2.1 port 9"), std::string::npos) << taken.err;
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--port", "65536"},
                                                {"--address", "localhost"},
                                                {"--seed", "x"},
                                                {"extra"},
                                                {"--nonsense"}}) {
    std::vector<std::string> argv = {UPSPROBE_SIM};
    argv.insert(argv.end(), wrong.begin(), wrong.end());
    EXPECT_EQ(RunCommand({argv}).exitCode, 2) << wrong[0];
  }
}

}  // namespace
}  // namespace upsprobe
