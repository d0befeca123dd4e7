// The simulator's executable as a user runs it: answered by Net-SNMP's
// snmpget and walked by its snmpwalk as a real agent would be, its power
// cut for a while, read whole by upsprobe-read, stopped by Ctrl+C, never
// root while it reads, its log kept short; and a fleet of UPSes answering
// each from its own address, some of them on battery.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "engine/query.h"
#include "helpers/agents.h"
#include "helpers/child_process.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_users.h"
#include "sim/power.h"
#include "sim/simulated_ups.h"
#include "snmp/ber.h"
#include "ups/catalogue.h"
#include "ups/ups_mib.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ReadFile;
using testing::RunCommand;
using testing::SimProcess;
using testing::TempDir;
using upsprobe::UniqueFd;

// The simulator on 127.0.0.1 (seed 5), as a user starts it.
std::unique_ptr<SimProcess> StartSim(std::map<std::string, std::string> environment = {}) {
  return std::make_unique<SimProcess>(
      std::vector<std::string>{UPSPROBE_SIM, "--port", "0", "--seed", "5"}, "127\\.0\\.0\\.1",
      std::move(environment));
}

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
  auto sim = StartSim();
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  const auto get = [&](ReadingId id) {
    const std::string oid = std::string(".") + Reading(id).oid;
    return testing::RunSnmpget(home_, {"-v1", "-t", "0.5", "-On", "-c", kCommunity,
                                       "127.0.0.1:" + std::to_string(sim->port()), oid});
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

  EXPECT_NE(SnmpGet(sim->port(), kCommunity, ".1.3.6.1.2.1.1.6.0").find("noSuchName"),
            std::string::npos);
  EXPECT_NE(SnmpGet(sim->port(), "public", ".1.3.6.1.2.1.1.5.0").find("Timeout"),
            std::string::npos);

  // The command-line reader reads it whole.
  const auto read =
      RunCommand({{UPSPROBE_READ, "--port", std::to_string(sim->port()), "127.0.0.1"}});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_NE(read.out.find("SysName=upsprobe-sim\n"), std::string::npos) << read.out;

  // Ctrl+C ends it at once, with status 0.
  ASSERT_EQ(::kill(sim->process().pid(), SIGINT), 0);
  EXPECT_EQ(sim->process().Wait(10s), 0) << ReadFile(sim->log());
}

// snmpget's "-On" lines, "TYPE: VALUE" by OID without its leading dot.
std::map<std::string, std::string> SnmpgetValues(const std::string& out) {
  std::map<std::string, std::string> values;
  const std::regex line("\\.([0-9.]+) = (.*)");
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line)) values[match[1].str()] = match[2].str();
  }
  return values;
}

// The hundredths of a second of snmpget's "Timeticks: (N) H:MM:SS.CC"; -1
// for anything else.
long Ticks(const std::string& value) {
  std::smatch match;
  if (!std::regex_match(value, match, std::regex("Timeticks: \\(([0-9]+)\\) .*"))) return -1;
  return std::stol(match[1].str());
}

// The state as Net-SNMP reads it, with its types: a UPS whose mains fail at
// once with 100 s of run time is on battery with the battery low from the
// start, the time on battery counting up and the run time down; one
// without an outage is on line, having never gone to battery.
TEST_F(UpsprobeSim, SnmpgetReadsTheStateThroughAnOutage) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpget is not installed (package snmp)";
  struct Row {
    std::vector<std::string> options;
    std::int64_t outputStatus;
    std::int64_t batteryStatus;
    std::int64_t replace;
    std::int64_t cause;
    bool onBattery;
  };
  const Row rows[] = {
      {{"--outage=0,60", "--runtime=100"},
       apc::kOnBattery,
       apc::kBatteryLow,
       apc::kBatteryNeedsNoReplacing,
       apc::kBlackout,
       true},
      {{"--replace-battery"},
       apc::kOnLine,
       apc::kBatteryNormal,
       kApcBatteryNeedsReplacing,
       apc::kNoTransfer,
       false},
  };
  const auto oid = [](ReadingId id) { return std::string(Reading(id).oid); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options[0]);
    std::vector<std::string> argv = {UPSPROBE_SIM, "--port", "0", "--seed", "5"};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    SimProcess sim(argv, "127\\.0\\.0\\.1");
    ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
    const auto read = [&] {
      std::vector<std::string> args = {
          "-v2c", "-t", "1", "-On", "-c", kCommunity, "127.0.0.1:" + std::to_string(sim.port())};
      for (const ReadingRow& object : kStateObjects) args.push_back(std::string(".") + object.oid);
      for (const ReadingId id : {ReadingId::InputVoltage, ReadingId::RunTimeRemaining}) {
        args.push_back("." + oid(id));
      }
      const auto result = testing::RunSnmpget(home_, args);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      return SnmpgetValues(result.out);
    };
    auto first = read();
    const auto integer = [](std::int64_t value) { return "INTEGER: " + std::to_string(value); };
    EXPECT_EQ(first[oid(ReadingId::OutputStatus)], integer(row.outputStatus));
    EXPECT_EQ(first[oid(ReadingId::BatteryStatus)], integer(row.batteryStatus));
    EXPECT_EQ(first[oid(ReadingId::ReplaceBattery)], integer(row.replace));
    EXPECT_EQ(first[oid(ReadingId::LastTransferCause)], integer(row.cause));
    EXPECT_EQ(first[oid(ReadingId::InputVoltage)] == "Gauge32: 0", row.onBattery);
    const long onBattery = Ticks(first[oid(ReadingId::TimeOnBattery)]);
    const long runTime = Ticks(first[oid(ReadingId::RunTimeRemaining)]);
    if (!row.onBattery) {
      EXPECT_EQ(onBattery, 0);
      continue;
    }
    EXPECT_GE(onBattery, 0);
    EXPECT_TRUE(runTime > 0 && runTime <= 10000) << runTime;
    // A second on, in steps: the time on battery is up by it, the run time
    // down.
    long laterOnBattery = onBattery;
    std::map<std::string, std::string> later;
    for (int i = 0; i < 20 && laterOnBattery < onBattery + 100; ++i) {
      std::this_thread::sleep_for(250ms);
      later = read();
      laterOnBattery = Ticks(later[oid(ReadingId::TimeOnBattery)]);
    }
    ASSERT_GE(laterOnBattery, onBattery + 100) << ReadFile(sim.log());
    EXPECT_LT(Ticks(later[oid(ReadingId::RunTimeRemaining)]), runTime);
    EXPECT_EQ(later[oid(ReadingId::OutputStatus)], integer(apc::kOnBattery));
    EXPECT_EQ(later[oid(ReadingId::BatteryStatus)], integer(apc::kBatteryLow));
    EXPECT_NE(
        ReadFile(sim.log()).find("upsprobe-sim: the mains fail 0 s after the start, for 60 s\n"),
        std::string::npos)
        << ReadFile(sim.log());
  }
}

// Whether this machine has ::1 to bind to.
bool HasIpv6Loopback() {
  const UniqueFd v6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  return v6 && ::bind(v6.get(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
}

// --address takes any address net's parser reads, IPv6 too.
TEST_F(UpsprobeSim, ServesAnIpv6Address) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpget is not installed (package snmp)";
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  SimProcess sim({UPSPROBE_SIM, "--address", "[::1]", "--port", "0", "--seed", "5"}, "::1");
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  const auto get = testing::RunSnmpget(
      home_, {"-v2c", "-t", "1", "-On", "-c", kCommunity,
              "udp6:[::1]:" + std::to_string(sim.port()), ".1.3.6.1.2.1.1.5.0"});
  EXPECT_EQ(get.out, ".1.3.6.1.2.1.1.5.0 = STRING: \"upsprobe-sim\"\n") << get.err;
  EXPECT_TRUE(std::regex_search(
      ReadFile(sim.log()),
      std::regex("\n\\[::1\\]:[0-9]+ v2c get 1\\.3\\.6\\.1\\.2\\.1\\.1\\.5\\.0 ")))
      << ReadFile(sim.log());
}

// A v2c GetRequest of `oid` to [::1]:`port` with the program's own codec,
// its reply read; an empty reply after 2 s without one.
ber::Reply GetOverIpv6(std::uint16_t port, const std::string& oid) {
  const UniqueFd socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = in6addr_loopback;
  to.sin6_port = htons(port);
  const auto request = ber::EncodeGetRequestV2c(oid, kCommunity, 41);
  if (!socket || ::sendto(socket.get(), request.data(), request.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    ADD_FAILURE() << "cannot send to [::1]:" << port << ": " << std::strerror(errno);
    return {};
  }
  pollfd ready{socket.get(), POLLIN, 0};
  if (::poll(&ready, 1, 2000) != 1) {
    ADD_FAILURE() << "no answer from [::1]:" << port << " to " << oid;
    return {};
  }
  std::vector<std::uint8_t> reply(65536);
  const ssize_t n = ::recv(socket.get(), reply.data(), reply.size(), 0);
  reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return ber::DecodeReply(reply, oid);
}

// The UPS-MIB kind on ::1, read over IPv6 with the program's own codec.
TEST_F(UpsprobeSim, ServesTheUpsMibOnIpv6) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  SimProcess sim({UPSPROBE_SIM, "--address", "::1", "--port", "0", "--seed", "5", "--mib=ups-mib",
                  "--lines=3"},
                 "::1");
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  const std::string inputVoltage = UpsMibObject(UpsMibId::InputVoltage).oid;
  struct Case {
    std::string oid;
    std::uint8_t type;
    std::string value;  // "": any
  };
  const Case cases[] = {
      {kSysObjectId, ber::tag::kObjectIdentifier, SimulatedSysObjectId(Mib::kUpsMib)},
      {UpsMibObject(UpsMibId::Name).oid, ber::tag::kOctetString, "upsprobe-sim"},
      {UpsMibObject(UpsMibId::OutputNumLines).oid, ber::tag::kInteger, "3"},
      {inputVoltage + ".3", ber::tag::kInteger, ""},
  };
  for (const Case& c : cases) {
    const ber::Reply reply = GetOverIpv6(sim.port(), c.oid);
    EXPECT_EQ(reply.errorStatus, 0) << c.oid;
    EXPECT_EQ(reply.type, c.type) << c.oid;
    ASSERT_TRUE(reply.value) << c.oid;
    if (!c.value.empty()) {
      EXPECT_EQ(*reply.value, c.value) << c.oid;
    }
  }
  EXPECT_EQ(GetOverIpv6(sim.port(), inputVoltage + ".4").exception, ber::tag::kNoSuchInstance);
  EXPECT_EQ(GetOverIpv6(sim.port(), Reading(ReadingId::OutputLoad).oid).exception,
            ber::tag::kNoSuchObject);
  EXPECT_NE(ReadFile(sim.log()).find("upsprobe-sim: the UPS-MIB's objects, 3 lines, sysObjectID " +
                                     SimulatedSysObjectId(Mib::kUpsMib) + "\n"),
            std::string::npos)
      << ReadFile(sim.log());
}

TEST_F(UpsprobeSim, StopsOnTheFirstSignalWhileIdle) {
  for (const int signal : {SIGINT, SIGTERM}) {
    auto sim = StartSim();
    ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
    ::kill(sim->process().pid(), signal);
    EXPECT_EQ(sim->process().Wait(10s), 0) << "signal " << signal;
  }
}

TEST_F(UpsprobeSim, GivesUpRootForTheUserWhoRanSudo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  auto sim = StartSim({{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}});
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  const std::string status = ReadFile("/proc/" + std::to_string(sim->process().pid()) + "/status");
  EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nGid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
  EXPECT_TRUE(std::regex_search(status, std::regex("\nGroups:[ \t]*\n"))) << "no groups left";
  const tSNMPRec request{Reading(ReadingId::SysName).oid, kCommunity, "127.0.0.1"};
  EXPECT_EQ(QuerySNMPValue(request, sim->port(), 2s), "upsprobe-sim");
}

TEST(UpsprobeSimUsage, SaysWhyItCannotListen) {
  const auto taken = RunCommand({{UPSPROBE_SIM, "--address", "192.0.2.1", "--port", "9"}});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.err.find("cannot listen on 192.0.2.1 port 9"), std::string::npos) << taken.err;
  // Each wrong use names its option.
  struct Case {
    std::vector<std::string> options;
    const char* says;
  };
  const Case cases[] = {
      {{"--port", "65536"}, "--port: '65536' is not a port"},
      {{"--port", "-1"}, "--port: '-1' is not a port"},
      {{"--address", "localhost"}, "--address: 'localhost' is not an IPv4 or IPv6 address"},
      {{"--address", "127.0.0.1/8"}, "--address: '127.0.0.1/8' is not"},
      {{"--seed", "x"}, "--seed: 'x' is not a seed"},
      {{"--delay", "60001"}, "--delay: '60001' is not a delay"},
      {{"--fleet", "127.0.0.0/8"}, "--fleet: '127.0.0.0/8' is not a fleet: a fleet is at most"},
      {{"--fleet", "127.20.0.5/22"}, "--fleet: '127.20.0.5/22' is not a fleet: host bits"},
      {{"--fleet", "::/112"}, "--fleet: '::/112' is not a fleet: not an IPv4 range"},
      {{"--fleet", "127.20.0.0/22", "--silent-every", "0"}, "--silent-every: '0' is not a count"},
      {{"--silent-every", "4"}, "--silent-every needs --fleet"},
      {{"--outage", "60"}, "--outage: '60' is not START,DURATION"},
      {{"--outage", "0,0"}, "--outage: '0,0' is not START,DURATION"},
      {{"--outage=-5,60"}, "--outage: '-5,60' is not START,DURATION"},
      {{"--runtime", "0"}, "--runtime: '0' is not a run time"},
      {{"--runtime", "42949673"}, "--runtime: '42949673' is not a run time of 1 to 42949672"},
      {{"--outage=0,60", "--outage-every", "4"}, "--outage-every needs --fleet"},
      {{"--fleet", "127.20.0.0/22", "--outage-every", "4"}, "--outage-every needs --outage"},
      {{"--fleet", "127.20.0.0/22", "--outage=0,60", "--outage-every", "0"},
       "--outage-every: '0' is not a count"},
      {{"--fleet", "127.20.0.0/22", "--address", "127.0.0.1"}, "exclude each other"},
      {{"--mib", "auto"}, "--mib: 'auto' is for readers"},
      {{"--mib", "APC"}, "--mib: 'APC' is not apc or ups-mib"},
      {{"--mib", "ups-mib", "--lines", "2"}, "--lines: '2' is not a count of lines: 1 or 3"},
      {{"--mib", "ups-mib", "--lines", "0"}, "--lines: '0' is not a count of lines"},
      {{"--lines", "3"}, "--lines needs --mib=ups-mib"},
      {{"--mib", "apc", "--lines", "1"}, "--lines needs --mib=ups-mib"},
      {{"--mib", "ups-mib", "--snmpd-conf"}, "--snmpd-conf writes APC's objects"},
      {{"--port", "0", "extra"}, "unexpected argument 'extra'"},
      {{"--nonsense"}, "unrecognized option"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {UPSPROBE_SIM};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto run = RunCommand({argv});
    EXPECT_EQ(run.exitCode, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try 'upsprobe-sim --help'"), std::string::npos) << run.err;
  }
}

// A fleet takes one descriptor per address: one wider than the process may
// open is wrong usage, said before anything listens.
TEST(UpsprobeSimUsage, AFleetWiderThanTheDescriptorLimit) {
  const auto run = RunCommand({{"sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", UPSPROBE_SIM,
                                "--fleet", "127.20.0.0/24", "--port", "0"}});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find("--fleet: 127.20.0.0/24: 256 addresses take a descriptor each"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("serving on"), std::string::npos) << run.err;
}

// Where a process's ids, groups and capabilities stand, from /proc.
struct ProcessIds {
  std::string uid;  // real, effective, saved and file-system ids
  std::string gid;
  std::string groups;
  std::string capEff;
};
ProcessIds IdsOf(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const auto field = [&](const std::string& name) {
    std::smatch match;
    std::regex_search(status, match, std::regex("\n" + name + ":[ \t]*([^\n]*)\n"));
    return match.size() > 1 ? match[1].str() : "(missing)";
  };
  return {field("Uid"), field("Gid"), field("Groups"), field("CapEff")};
}

std::string AllFour(unsigned id) {
  const std::string text = std::to_string(id);
  return text + "\t" + text + "\t" + text + "\t" + text;
}

// Started as root with any sudo variables, or none, it reads nothing as root:
// the user who ran sudo only when both variables name one other than root.
TEST(UpsprobeSimRoot, GivesUpRootWhateverTheSudoVariablesSay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the simulator as root";
  const passwd* nobodyUser = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  const unsigned nobody = nobodyUser != nullptr ? nobodyUser->pw_uid : 65534;
  const unsigned nogroupId = nogroup != nullptr ? nogroup->gr_gid : 65534;
  struct Case {
    const char* what;
    std::vector<std::string> variables;  // NAME=VALUE, on top of no sudo variables
    unsigned uid;
    unsigned gid;
  };
  const std::vector<Case> cases = {
      {"valid", {"SUDO_UID=4321", "SUDO_GID=4322"}, 4321, 4322},
      {"no SUDO_GID", {"SUDO_UID=4321"}, nobody, nogroupId},
      {"garbage SUDO_GID", {"SUDO_UID=4321", "SUDO_GID=staff"}, nobody, nogroupId},
      {"SUDO_GID 0", {"SUDO_UID=4321", "SUDO_GID=0"}, nobody, nogroupId},
      {"garbage SUDO_UID", {"SUDO_UID=43x1", "SUDO_GID=4322"}, nobody, nogroupId},
      {"empty SUDO_UID", {"SUDO_UID=", "SUDO_GID=4322"}, nobody, nogroupId},
      {"SUDO_UID -1", {"SUDO_UID=4294967295", "SUDO_GID=4322"}, nobody, nogroupId},
      {"SUDO_UID negative", {"SUDO_UID=-1", "SUDO_GID=4322"}, nobody, nogroupId},
      {"SUDO_UID 0", {"SUDO_UID=0", "SUDO_GID=4322"}, nobody, nogroupId},
      {"no sudo variables", {}, nobody, nogroupId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // env execs the simulator in its own process: the pid stays.
    std::vector<std::string> argv = {"env", "-u", "SUDO_UID", "-u", "SUDO_GID"};
    argv.insert(argv.end(), c.variables.begin(), c.variables.end());
    argv.insert(argv.end(), {UPSPROBE_SIM, "--port", "0", "--seed", "5"});
    SimProcess sim(argv, "127\\.0\\.0\\.1");
    ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
    const ProcessIds now = IdsOf(sim.process().pid());
    EXPECT_EQ(now.uid, AllFour(c.uid));
    EXPECT_EQ(now.gid, AllFour(c.gid));
    EXPECT_EQ(now.groups, "");
    EXPECT_EQ(now.capEff, "0000000000000000");
    const tSNMPRec request{Reading(ReadingId::SysName).oid, kCommunity, "127.0.0.1"};
    EXPECT_EQ(QuerySNMPValue(request, sim.port(), 2s), "upsprobe-sim");
  }
}

// A UDP socket connected to one address and port: the kernel hands it only
// datagrams from there.
class Peer {
 public:
  Peer(const std::string& address, std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    connected_ = fd_ && ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  bool Send(const ber::Bytes& datagram) const {
    return connected_ && ::send(fd_.get(), datagram.data(), datagram.size(), 0) ==
                             static_cast<ssize_t>(datagram.size());
  }
  // The next datagram and the address it came from, or nothing after
  // `timeout`.
  std::optional<std::pair<ber::Bytes, std::string>> Receive(std::chrono::milliseconds timeout) {
    pollfd wait{fd_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    ber::Bytes buffer(65536);
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return std::make_pair(std::move(buffer), std::string(text));
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

const std::string kSysName = Reading(ReadingId::SysName).oid;

// Each of `addresses` of a fleet answers its system name from itself,
// named after its address.
void ExpectEachAnswersAsItself(SimProcess& sim, std::initializer_list<std::string> addresses) {
  for (const std::string& address : addresses) {
    Peer peer(address, sim.port());
    ASSERT_TRUE(peer.Send(ber::EncodeGetRequest(kSysName, kCommunity))) << address;
    const auto reply = peer.Receive(5s);
    ASSERT_TRUE(reply) << address << " did not answer; log:\n" << ReadFile(sim.log());
    EXPECT_EQ(reply->second, address);
    std::string name = "ups-" + address;
    std::replace(name.begin(), name.end(), '.', '-');
    EXPECT_EQ(ber::DecodeReplyValue(reply->first, kSysName), name);
  }
}

// The fleet 127.20.0.0/22 with every fourth address silent.
class UpsprobeSimFleet : public ::testing::Test {
 protected:
  static SimProcess Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {UPSPROBE_SIM,     "--fleet", "127.20.0.0/22", "--port", "0",
                                     "--silent-every", "4",       "--seed",        "5"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return SimProcess(argv, "127\\.20\\.0\\.0/22");
  }
};

TEST_F(UpsprobeSimFleet, EachAddressAnswersFromItselfWithItsOwnName) {
  SimProcess sim = Start();
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  // The first line names the port, seed and pid as scripts read them.
  const std::string first = ReadFile(sim.log()).substr(0, ReadFile(sim.log()).find('\n'));
  EXPECT_EQ(first, "upsprobe-sim: serving on 127.20.0.0/22 port " + std::to_string(sim.port()) +
                       " (seed 5, pid " + std::to_string(sim.process().pid()) + ")");
  ExpectEachAnswersAsItself(
      sim, {"127.20.0.0", "127.20.0.1", "127.20.0.6", "127.20.1.4", "127.20.3.254"});
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpget is not installed (package snmp)";
  TempDir home;
  for (const std::string address : {"127.20.0.5", "127.20.2.9"}) {
    const auto get =
        testing::RunSnmpget(home, {"-v1", "-c", kCommunity, "-t", "1", "-On",
                                   address + ":" + std::to_string(sim.port()), "." + kSysName});
    std::string name = "ups-" + address;
    std::replace(name.begin(), name.end(), '.', '-');
    EXPECT_EQ(get.out, "." + kSysName + " = STRING: \"" + name + "\"\n") << get.err;
  }
}

// Waits up to five seconds for `text` to show in the log.
bool Logged(const SimProcess& sim, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (ReadFile(sim.log()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(UpsprobeSimFleet, SilentAddressesAndAddressesOutsideNeverAnswer) {
  SimProcess sim = Start();
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  std::vector<std::unique_ptr<Peer>> unanswered;
  // Offsets 3, 7 and 259 from 127.20.0.0; then addresses outside the range,
  // which it does not even listen on.
  for (const std::string address :
       {"127.20.0.3", "127.20.0.7", "127.20.1.3", "127.0.0.1", "127.20.4.0", "127.19.255.255"}) {
    unanswered.push_back(std::make_unique<Peer>(address, sim.port()));
    ASSERT_TRUE(unanswered.back()->Send(ber::EncodeGetRequest(kSysName, kCommunity)));
  }
  Peer answered("127.20.0.2", sim.port());
  ASSERT_TRUE(answered.Send(ber::EncodeGetRequest(kSysName, kCommunity)));
  ASSERT_TRUE(answered.Receive(5s)) << ReadFile(sim.log());
  for (const std::string silent : {"127.20.0.3", "127.20.0.7", "127.20.1.3"}) {
    EXPECT_TRUE(Logged(sim, "to " + silent + ": no answer: a silent address\n"))
        << ReadFile(sim.log());
  }
  for (auto& peer : unanswered) EXPECT_FALSE(peer->Receive(0ms));
  const std::string log = ReadFile(sim.log());
  EXPECT_EQ(log.find("not in the fleet"), std::string::npos) << log;
}

// A fleet listens on its own addresses only: an agent on the same port at
// another loopback address (snmpd on 127.0.0.1:1161 beside a fleet on
// 127.0.1.0/26 port 1161) keeps its port and its datagrams, whichever
// started first; a fleet whose range holds a taken address says which.
TEST_F(UpsprobeSimFleet, SharesItsPortWithAnAgentOnAnotherAddress) {
  // The other agent: a socket of the test's own on 127.0.0.1, on a port
  // the system picks.
  UniqueFd agent(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof local;
  ASSERT_EQ(::bind(agent.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(agent.get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  const std::string port = std::to_string(ntohs(local.sin_port));

  SimProcess sim({UPSPROBE_SIM, "--fleet", "127.0.1.0/26", "--port", port, "--seed", "5"},
                 "127\\.0\\.1\\.0/26");
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  ASSERT_EQ(std::to_string(sim.port()), port);
  ExpectEachAnswersAsItself(sim, {"127.0.1.1", "127.0.1.50", "127.0.1.63"});
  // What is sent to the agent reaches the agent.
  Peer toAgent("127.0.0.1", sim.port());
  ASSERT_TRUE(toAgent.Send(ber::EncodeGetRequest(kSysName, kCommunity)));
  pollfd wait{agent.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 5000), 1);

  // An agent that comes after the fleet gets the port at its own address.
  UniqueFd later(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in laterAddress = local;
  ::inet_pton(AF_INET, "127.0.2.1", &laterAddress.sin_addr);
  EXPECT_EQ(::bind(later.get(), reinterpret_cast<sockaddr*>(&laterAddress), sizeof laterAddress), 0)
      << std::strerror(errno);

  // A second fleet over the agent's address cannot listen there.
  const auto overlapping = RunCommand({{UPSPROBE_SIM, "--fleet", "127.0.0.0/30", "--port", port}});
  EXPECT_EQ(overlapping.exitCode, 1);
  EXPECT_NE(overlapping.err.find("cannot listen on 127.0.0.1 port " + port + ": "),
            std::string::npos)
      << overlapping.err;
}

// With --port 0 one free port serves every address of the range.
TEST_F(UpsprobeSimFleet, AFreePortIsTheSameOnEveryAddress) {
  SimProcess sim = Start();
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  for (const std::string address : {"127.20.0.0", "127.20.3.255"}) {
    UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(sim.port());
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    const int bound = ::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
    const int why = errno;
    EXPECT_NE(bound, 0) << address;
    EXPECT_EQ(why, EADDRINUSE) << address;
  }
}

// --outage-every counts addresses as --silent-every does: with K = 3,
// offsets 2, 5, 8, ... of the range are on battery, the others on line.
TEST_F(UpsprobeSimFleet, EveryKthAddressIsOnBattery) {
  SimProcess sim = Start({"--outage=0,600", "--outage-every=3"});
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  EXPECT_TRUE(Logged(sim,
                     "the mains fail 0 s after the start, for 600 s at offsets 2, 5, ... of "
                     "the range\n"));
  const std::string status = Reading(ReadingId::OutputStatus).oid;
  struct Row {
    const char* address;
    std::int64_t status;
  };
  for (const Row& row : {Row{"127.20.0.0", apc::kOnLine}, Row{"127.20.0.1", apc::kOnLine},
                         Row{"127.20.0.2", apc::kOnBattery}, Row{"127.20.0.5", apc::kOnBattery},
                         Row{"127.20.0.6", apc::kOnLine}, Row{"127.20.1.1", apc::kOnBattery}}) {
    Peer peer(row.address, sim.port());
    ASSERT_TRUE(peer.Send(ber::EncodeGetRequest(status, kCommunity)));
    const auto reply = peer.Receive(5s);
    ASSERT_TRUE(reply) << row.address << " did not answer; log:\n" << ReadFile(sim.log());
    EXPECT_EQ(ber::DecodeReplyValue(reply->first, status), std::to_string(row.status))
        << row.address;
  }
}

// Late replies are held while the simulator goes on reading: a request
// that arrives while another's reply waits is answered too.
TEST_F(UpsprobeSimFleet, DelayedRepliesStillCome) {
  SimProcess sim = Start({"--delay", "300"});
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  std::vector<std::unique_ptr<Peer>> peers;
  for (const std::string address : {"127.20.0.1", "127.20.0.2", "127.20.0.1"}) {
    peers.push_back(std::make_unique<Peer>(address, sim.port()));
    ASSERT_TRUE(peers.back()->Send(ber::EncodeGetRequest(kSysName, kCommunity)));
  }
  for (auto& peer : peers) EXPECT_TRUE(peer->Receive(10s)) << ReadFile(sim.log());
  ASSERT_EQ(::kill(sim.process().pid(), SIGTERM), 0);
  EXPECT_EQ(sim.process().Wait(10s), 0);
}

TEST_F(UpsprobeSim, SnmpwalkWalksEveryObjectInOrder) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpget is not installed (package snmp)";
  auto sim = StartSim();
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  testing::ChildOptions walk{{"snmpwalk", "-m", "", "-r", "0", "-t", "1", "-v1", "-c", kCommunity,
                              "-On", "127.0.0.1:" + std::to_string(sim->port()), ".1.3.6.1"},
                             testing::NetSnmpEnvironment(home_)};
  const auto result = RunCommand(walk);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // snmpwalk itself refuses a walk whose OIDs do not grow.
  EXPECT_EQ(result.err.find("Error"), std::string::npos) << result.err;
  std::vector<std::string> walked;
  const std::regex line("(\\.[0-9.]+) = [A-Za-z0-9]+: .*");
  std::istringstream lines(result.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (std::regex_match(text, match, line)) walked.push_back(match[1].str().substr(1));
  }
  std::vector<std::string> expected = {kSysObjectId};
  for (const ReadingId id :
       {ReadingId::SysName, ReadingId::Model, ReadingId::BatteryStatus, ReadingId::TimeOnBattery,
        ReadingId::BatteryCapacity, ReadingId::BatteryTemperature, ReadingId::RunTimeRemaining,
        ReadingId::ReplaceBattery, ReadingId::InputVoltage, ReadingId::InputFrequency,
        ReadingId::LastTransferCause, ReadingId::OutputStatus, ReadingId::OutputVoltage,
        ReadingId::OutputLoad, ReadingId::OutputCurrent}) {
    expected.push_back(Reading(id).oid);
  }
  EXPECT_EQ(walked, expected) << result.out;
  EXPECT_NE((result.out + result.err).find("End of MIB"), std::string::npos) << result.out;
}

// One line per datagram, however long or strange: nothing it reads can
// swell the log or forge a line in it.
TEST_F(UpsprobeSim, LogsOneShortLinePerDatagram) {
  auto sim = StartSim();
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  std::string huge = "1.3";
  for (int arc = 0; arc < 65000; ++arc) huge += ".1";
  std::vector<ber::Bytes> datagrams = {ber::EncodeGetRequest(huge, kCommunity),
                                       ber::EncodeGetNextRequest(huge, kCommunity),
                                       ber::EncodeGetRequest(huge, "a\nforged line")};
  std::mt19937 random(11);
  for (int i = 0; i < 50; ++i) {
    ber::Bytes noise(1 + random() % 300);
    for (auto& octet : noise) octet = static_cast<std::uint8_t>(random() % 2 ? '\n' : random());
    datagrams.push_back(noise);
  }
  Peer peer("127.0.0.1", sim->port());
  // Waits until everything sent so far was read: a request sent after it
  // is answered. Keeps the socket's receive buffer from overflowing.
  std::int32_t pings = 0;
  const auto sync = [&] {
    ++pings;
    ASSERT_TRUE(peer.Send(ber::EncodeGetRequest(kSysName, kCommunity, pings)));
    for (;;) {
      const auto reply = peer.Receive(5s);
      ASSERT_TRUE(reply) << ReadFile(sim->log()).substr(0, 2000);
      if (ber::DecodeReply(reply->first, kSysName).requestId == pings) return;
    }
  };
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    ASSERT_TRUE(peer.Send(datagrams[i]));
    if (i < 3 || i + 1 == datagrams.size()) sync();
  }
  const std::string log = ReadFile(sim->log());
  std::istringstream lines(log);
  std::size_t count = 0;
  for (std::string text; std::getline(lines, text); ++count) {
    // "127.0.0.1:PORT " and at most 200 characters.
    EXPECT_LE(text.size(), 216u) << text.substr(0, 100);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
    })) << text;
  }
  EXPECT_EQ(count, 1 + datagrams.size() + static_cast<std::size_t>(pings))
      << "the first line and one per datagram";
}

const char* const kAuthPassphrase = "an auth passphrase";
const char* const kPrivPassphrase = "a priv passphrase";

// An SNMPv3 user of the simulator at authPriv.
Credentials SimUser(std::string name, AuthProtocol auth, PrivProtocol priv) {
  return testing::V3User(std::move(name), SecurityLevel::kAuthPriv, auth, priv, kAuthPassphrase,
                         kPrivPassphrase);
}

class UpsprobeSimV3 : public UpsprobeSim {
 protected:
  void SetUp() override {
    if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpget is not installed (package snmp)";
  }
  // A Net-SNMP reader (snmpget, snmpwalk, snmpbulkwalk) as `user`,
  // hermetic and with one try of two seconds.
  testing::CommandResult Run(const char* tool, std::uint16_t port, const Credentials& user,
                             const std::string& oid) {
    std::vector<std::string> argv = {tool, "-m", "", "-r", "0", "-t", "2", "-On"};
    const std::vector<std::string> as = testing::SnmpgetV3Options(user);
    argv.insert(argv.end(), as.begin(), as.end());
    argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port), oid});
    return RunCommand({argv, testing::NetSnmpEnvironment(home_), "", ""}, 10s);
  }
  std::unique_ptr<SimProcess> StartV3Sim(const Credentials& user,
                                         const std::vector<std::string>& extra = {}) {
    return testing::StartV3Sim(UPSPROBE_SIM, user, extra);
  }
};

// The lines of a walk that carry a value.
std::vector<std::string> ValueLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" = ") != std::string::npos &&
        line.find("No more variables") == std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// Users of the simulator, one a row.
struct SimUserRow {
  const char* name;
  AuthProtocol auth;
  PrivProtocol priv;
};
void PrintTo(const SimUserRow& row, std::ostream* out) { *out << row.name; }

class UpsprobeSimV3User : public UpsprobeSimV3, public ::testing::WithParamInterface<SimUserRow> {};

TEST_P(UpsprobeSimV3User, NetSnmpReadsItAtAuthPriv) {
  const Credentials user = SimUser(GetParam().name, GetParam().auth, GetParam().priv);
  const auto sim = StartV3Sim(user);
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  const auto get = Run("snmpget", sim->port(), user, ".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(get.out, ".1.3.6.1.2.1.1.5.0 = STRING: \"upsprobe-sim\"\n") << get.err;
  const auto walk = Run("snmpwalk", sim->port(), user, ".1");
  EXPECT_EQ(ValueLines(walk.out).size(), kObjects.size() + 1) << walk.out << walk.err;
  const auto bulk = Run("snmpbulkwalk", sim->port(), user, ".1");
  EXPECT_EQ(ValueLines(bulk.out).size(), kObjects.size() + 1) << bulk.out << bulk.err;
  const std::string log = ReadFile(sim->log());
  EXPECT_NE(
      log.find("v3 user " + user.username + " authPriv get 1.3.6.1.2.1.1.5.0 -> upsprobe-sim"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("passphrase"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Users, UpsprobeSimV3User,
    ::testing::Values(SimUserRow{"shaaes", AuthProtocol::kSha1, PrivProtocol::kAes128},
                      SimUserRow{"md5des", AuthProtocol::kMd5, PrivProtocol::kDes},
                      SimUserRow{"sha256aes", AuthProtocol::kSha256, PrivProtocol::kAes128}),
    [](const ::testing::TestParamInfo<SimUserRow>& row) { return std::string(row.param.name); });

TEST_F(UpsprobeSimV3, WrongCredentialsGetNetSnmpsOwnErrors) {
  const Credentials user = testing::ShaAesUser();
  const auto sim = StartV3Sim(user);
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  Credentials wrongAuth = user;
  wrongAuth.authPassword = "not the auth passphrase";
  Credentials stranger = user;
  stranger.username = "stranger";
  Credentials wrongPriv = user;
  wrongPriv.privPassword = "not the priv passphrase";
  struct Case {
    const char* name;
    const Credentials& user;
    const char* error;  // in Net-SNMP's words
    const char* logged;
  };
  const Case cases[] = {
      {"wrong auth passphrase", wrongAuth, "Authentication failure", "report wrongDigest"},
      {"unknown user", stranger, "Unknown user name", "report unknownUserName"},
      {"wrong priv passphrase", wrongPriv, "Decryption error", "report decryptionError"},
  };
  for (const Case& c : cases) {
    const auto get = Run("snmpget", sim->port(), c.user, ".1.3.6.1.2.1.1.5.0");
    EXPECT_NE(get.exitCode, 0) << c.name;
    EXPECT_NE(get.err.find(c.error), std::string::npos) << c.name << ": " << get.err;
    EXPECT_NE(ReadFile(sim->log()).find(c.logged), std::string::npos) << c.name;
  }
  // The community still reads it, in v2c with GetBulk too.
  const auto bulk =
      RunCommand({{"snmpbulkwalk", "-m", "", "-r", "0", "-t", "2", "-On", "-v2c", "-c", kCommunity,
                   "127.0.0.1:" + std::to_string(sim->port()), ".1"},
                  testing::NetSnmpEnvironment(home_),
                  "",
                  ""},
                 10s);
  EXPECT_EQ(ValueLines(bulk.out).size(), kObjects.size() + 1) << bulk.out << bulk.err;
}

TEST_F(UpsprobeSimV3, NoCommunityMeansSnmpV3Only) {
  const Credentials user = testing::ShaAesUser();
  const auto sim = StartV3Sim(user, {"--no-community"});
  ASSERT_TRUE(sim->running()) << ReadFile(sim->log());
  EXPECT_NE(SnmpGet(sim->port(), kCommunity, ".1.3.6.1.2.1.1.5.0").find("Timeout"),
            std::string::npos);
  const auto get = Run("snmpget", sim->port(), user, ".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(get.exitCode, 0) << get.err;
  // The passphrases are gone from its environment once it has its keys.
  const std::string environment =
      ReadFile("/proc/" + std::to_string(sim->process().pid()) + "/environ");
  EXPECT_EQ(environment.find(kAuthPassphrase), std::string::npos);
  EXPECT_EQ(environment.find(kPrivPassphrase), std::string::npos);
}

TEST_F(UpsprobeSimV3, TheUserFromAConfigurationFile) {
  const std::string file = home_.File("upsprobe.yml");
  std::ofstream(file) << "auths:\n"
                         "  lab:\n"
                         "    version: 3\n"
                         "    username: cfguser\n"
                         "    security_level: authPriv\n"
                         "    auth_protocol: SHA\n"
                         "    password: \""
                      << kAuthPassphrase
                      << "\"\n"
                         "    priv_protocol: AES\n"
                         "    priv_password: \""
                      << kPrivPassphrase << "\"\n";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  SimProcess sim({UPSPROBE_SIM, "--port", "0", "--config", file, "--auth", "lab"},
                 "127\\.0\\.0\\.1");
  ASSERT_TRUE(sim.running()) << ReadFile(sim.log());
  const auto get =
      Run("snmpget", sim.port(), SimUser("cfguser", AuthProtocol::kSha1, PrivProtocol::kAes128),
          ".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(get.exitCode, 0) << get.err;

  // The snmpd.conf for the same user holds its passphrases, on standard
  // output only.
  const auto conf = RunCommand({{UPSPROBE_SIM, "--config", file, "--auth", "lab", "--snmpd-conf"}});
  EXPECT_EQ(conf.exitCode, 0) << conf.err;
  EXPECT_NE(conf.out.find("createUser \"cfguser\" SHA \"an auth passphrase\" AES \"a priv "
                          "passphrase\"\nrouser \"cfguser\" priv\n"),
            std::string::npos)
      << conf.out;
  EXPECT_NE(conf.out.find(std::string("rocommunity ") + kCommunity), std::string::npos);
}

TEST(UpsprobeSimUsage, RefusesAV3UserItCannotServe) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> environment;
    const char* says;
  };
  const std::map<std::string, std::string> both = {{"UPSPROBE_SIM_AUTH_PASSPHRASE", "12345678"},
                                                   {"UPSPROBE_SIM_PRIV_PASSPHRASE", "12345678"}};
  const Case cases[] = {
      {{"--v3-user", "u"}, {}, "UPSPROBE_SIM_AUTH_PASSPHRASE"},
      {{"--v3-user", "u"},
       {{"UPSPROBE_SIM_AUTH_PASSPHRASE", "12345678"}},
       "UPSPROBE_SIM_PRIV_PASSPHRASE"},
      {{"--v3-user", "u"},
       {{"UPSPROBE_SIM_AUTH_PASSPHRASE", "short"}, {"UPSPROBE_SIM_PRIV_PASSPHRASE", "12345678"}},
       "shorter than 8"},
      {{"--v3-user", "u", "--auth-protocol", "SHA1024"},
       both,
       "--auth-protocol: 'SHA1024' is not one of MD5, SHA, SHA224, SHA256, SHA384, SHA512"},
      {{"--v3-user", "u", "--security-level", "high"},
       both,
       "--security-level: 'high' is not one of noAuthNoPriv, authNoPriv, authPriv"},
      {{"--v3-user", "u", "--priv-protocol", "3DES"},
       both,
       "--priv-protocol: '3DES' is not one of"},
      {{"--no-community"}, {}, "needs an SNMPv3 user"},
      {{"--config", "/nonexistent/upsprobe.yml"}, {}, "go together"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {UPSPROBE_SIM, "--port", "0"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto run = RunCommand({argv, c.environment, "", ""}, 10s);
    EXPECT_EQ(run.exitCode, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace upsprobe
