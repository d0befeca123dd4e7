// The command-line reader as a user runs it, against Net-SNMP's agent.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "cards.h"
#include "helpers/agents.h"
#include "helpers/child_process.h"
#include "helpers/ports.h"
#include "helpers/responder.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_peer.h"
#include "helpers/v3_users.h"
#include "readout/readout.h"
#include "sim/known_ups.h"
#include "snmp/credentials.h"

namespace upsprobe {
namespace {

using testing::Outgoing;
using testing::ReadFile;
using testing::Responder;
using testing::RunCommand;
namespace fs = std::filesystem;

// upsprobe-read with `args`, in the C locale; `configHome` its
// XDG_CONFIG_HOME when given.
testing::CommandResult Read(std::vector<std::string> args, const std::string& configHome = "") {
  args.insert(args.begin(), UPSPROBE_READ);
  std::map<std::string, std::string> environment = {{"LC_ALL", "C"}};
  if (!configHome.empty()) environment["XDG_CONFIG_HOME"] = configHome;
  return RunCommand({args, environment, "", ""});
}

// The known UPS's read-out as the reader prints it, any time of day.
std::regex KnownReadOut() {
  std::string expected = "Time=[0-9]{2}:[0-9]{2}:[0-9]{2}\n";
  for (const std::string& line : KnownUpsReadOut()) expected += line + "\n";
  // The known UPS is on line, its battery normal.
  return std::regex(expected + "State=on line\n");
}

TEST(UpsprobeRead, PrintsTheReadOutOfARealAgent) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  testing::Snmpd agent(KnownUpsObjects());
  ASSERT_TRUE(agent.running()) << agent.why();
  const auto result = Read({"--port", std::to_string(agent.port()), "127.0.0.1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, KnownReadOut())) << result.out;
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
  if (testing::Installed("jq")) {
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
  EXPECT_NE(text.err.find("upsprobe-read: 127.0.0.2: port unreachable\n"), std::string::npos)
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
      // Ten read-out lines and the state line; a header and a blank line
      // between hosts.
      const long expectedLines = hosts == 1 ? 11 : hosts * 12 + (hosts - 1);
      EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), expectedLines)
          << result.out;
      EXPECT_EQ(result.out.substr(result.out.rfind("Runtime=")),
                KnownUpsReadOut().back() + "\nState=on line\n");
    }
  }
}

// --output at `path` that must be refused for `why`, in both the plain and
// the check form, writing nothing anywhere.
void ExpectOutputRefused(const std::string& port, const std::string& path, const std::string& why) {
  for (const bool check : {false, true}) {
    const auto result = Read(
        {"--port", port, check ? "--check" : "--format=prometheus", "--output", path, "127.0.0.1"});
    EXPECT_EQ(result.exitCode, check ? 3 : 1) << path;
    EXPECT_EQ(result.err, "upsprobe-read: cannot write " + path + ": " + why + "\n");
    EXPECT_EQ(result.out, "");
  }
}

// --output replaces a regular file, or the file a symbolic link leads to,
// and never turns anything else into a regular file.
TEST(UpsprobeRead, OutputReplacesOnlyARegularFile) {
  testing::Responder agent(testing::AgentScript(KnownUpsObjects()));
  const std::string port = std::to_string(agent.port());
  const testing::TempDir dir;
  std::ofstream(dir.File("ups.prom")) << "old\n";
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.File("folder"));
  fs::create_symlink("ups.prom", dir.File("to-ups"));
  fs::create_symlink("new.prom", dir.File("dangling"));
  fs::create_symlink(dir.File("fifo"), dir.File("to-fifo"));

  struct Case {
    std::string name;
    std::string written;  // the file that receives the output; empty: refused
    std::string why;
  };
  for (const Case& c : std::vector<Case>{
           {"ups.prom", "ups.prom", ""},
           {"to-ups", "ups.prom", ""},
           {"dangling", "new.prom", ""},
           {"fifo", "", "a FIFO, not a regular file"},
           {"folder", "", "a folder, not a regular file"},
           {"to-fifo", "", "leads to " + dir.File("fifo") + ", a FIFO, not a regular file"},
       }) {
    SCOPED_TRACE(c.name);
    if (c.written.empty()) {
      ExpectOutputRefused(port, dir.File(c.name), c.why);
      continue;
    }
    const auto result =
        Read({"--port", port, "--format=prometheus", "--output", dir.File(c.name), "127.0.0.1"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(ReadFile(dir.File(c.written)).find("upsprobe_up{host=\"127.0.0.1\"} 1\n"),
              std::string::npos);
  }
  EXPECT_TRUE(fs::is_symlink(dir.File("to-ups")));
  EXPECT_TRUE(fs::is_symlink(dir.File("dangling")));
  EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
  EXPECT_TRUE(fs::is_directory(dir.File("folder")) && fs::is_empty(dir.File("folder")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7)
      << "nothing left beside them";

  // "-" is standard output, not a file of that name.
  const auto dash =
      RunCommand({{"sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path(), UPSPROBE_READ, "--port",
                   port, "--format=prometheus", "--output", "-", "127.0.0.1"},
                  {{"LC_ALL", "C"}}});
  EXPECT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_NE(dash.out.find("upsprobe_up{host=\"127.0.0.1\"} 1\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.File("-")));
}

// A device node of the test's own (the null device's numbers) in its own
// folder, never one in /dev: making one needs root.
TEST(UpsprobeRead, OutputOntoADeviceNodeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  testing::Responder agent(testing::AgentScript(KnownUpsObjects()));
  const testing::TempDir dir;
  const auto node = dir.File("null");
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  ExpectOutputRefused(std::to_string(agent.port()), node, "a character device, not a regular file");
  struct stat info {};
  ASSERT_EQ(::lstat(node.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
}

// The full read-out of the known UPS after a time line.

// The known UPS that answers nothing until every request is in: a
// reader asking one object after another would see only silence.
TEST(UpsprobeRead, AsksEveryObjectAtOnceAndASilentHostCostsOneTimeout) {
  auto waiting = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  const auto agent = testing::AgentScript(KnownUpsObjects());
  Responder patient([waiting, agent](const std::vector<std::uint8_t>& datagram) {
    waiting->push_back(datagram);
    std::vector<Outgoing> out;
    if (waiting->size() != FirstRoundOids(Mib::kAuto).size()) return out;
    for (const auto& request : *waiting) {
      for (Outgoing& reply : agent(request)) out.push_back(std::move(reply));
    }
    return out;
  });
  const auto read = Read(
      {"--timeout", "5000", "--port", std::to_string(patient.port()), "--verbose", "127.0.0.1"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(std::regex_match(read.out, KnownReadOut())) << read.out;

  // Silence: every request, said once to be unanswered, and one timeout
  // of waiting, not nine (generously bounded).
  Responder silent([](const auto&) { return std::vector<Outgoing>{}; });
  const auto start = std::chrono::steady_clock::now();
  const auto quiet = Read(
      {"--timeout", "1000", "--port", std::to_string(silent.port()), "--verbose", "127.0.0.1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(silent.received().size(), FirstRoundOids(Mib::kAuto).size());
  std::size_t unanswered = 0;
  for (std::size_t at = 0;
       (at = quiet.err.find("no reply within the timeout", at)) != std::string::npos; ++at) {
    ++unanswered;
  }
  EXPECT_EQ(unanswered, 1u) << quiet.err;
  EXPECT_EQ(quiet.err, "upsprobe-read: 127.0.0.1: no reply within the timeout\n");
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
  EXPECT_EQ(second.received().size(), 2 * FirstRoundOids(Mib::kAuto).size());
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
  EXPECT_EQ(agent.received().size(), 200 * FirstRoundOids(Mib::kAuto).size());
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

Credentials V3Monitor() {
  return testing::V3User("monitor", SecurityLevel::kAuthPriv, AuthProtocol::kSha256,
                         PrivProtocol::kAes128, "the monitor's auth passphrase",
                         "the monitor's priv passphrase");
}

// A configuration file with one SNMPv3 auth "ups" for `user`, of `mode`.
std::string WriteV3Config(const testing::TempDir& dir, const Credentials& user, mode_t mode) {
  const std::string file = dir.File("upsprobe.yml");
  std::ofstream(file) << "auths:\n  ups:\n    version: 3\n    username: " << user.username
                      << "\n    security_level: authPriv\n    auth_protocol: SHA256\n"
                      << "    password: \"" << user.authPassword << "\"\n    priv_protocol: AES\n"
                      << "    priv_password: \"" << user.privPassword << "\"\n";
  ::chmod(file.c_str(), mode);
  return file;
}

// An SNMPv3 authPriv user from the configuration reads the known UPS; a
// wrong privacy passphrase is a timeout that says it may be one; no
// passphrase shows, not even with --verbose.
TEST(UpsprobeRead, ReadsAsAnSnmpV3UserFromTheConfiguration) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  const Credentials user = V3Monitor();
  testing::Snmpd agent(KnownUpsObjects(), {user});
  ASSERT_TRUE(agent.running()) << agent.why();
  const std::string port = std::to_string(agent.port());
  const testing::TempDir dir;
  const std::string config = WriteV3Config(dir, user, 0600);

  const auto result = Read({"--config", config, "--auth", "ups", "--snmp-version", "3", "--port",
                            port, "--verbose", "127.0.0.1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, KnownReadOut())) << result.out;
  EXPECT_EQ(result.err, "");

  Credentials wrong = user;
  wrong.privPassword = "not the monitor's priv passphrase";
  const testing::TempDir other;
  const auto silent =
      Read({"--config", WriteV3Config(other, wrong, 0600), "--auth", "ups", "--port", port,
            "--timeout", "300", "--verbose", "--format", "json", "127.0.0.1"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_NE(silent.err.find("also what a wrong privacy passphrase gets"), std::string::npos)
      << silent.err;
  EXPECT_NE(silent.out.find("\"timeout\""), std::string::npos) << silent.out;
  for (const auto& output : {result.out, result.err, silent.out, silent.err}) {
    for (const auto& secret : {user.authPassword, user.privPassword, wrong.privPassword}) {
      EXPECT_EQ(output.find(secret), std::string::npos);
    }
  }
}

// SNMPv2c with the community given, against an agent that knows it.
TEST(UpsprobeRead, ReadsOverV2cWithTheCommunityGiven) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  testing::Snmpd agent(KnownUpsObjects(), {}, "127.0.0.1", 0, "rocommunity public 127.0.0.0/8\n");
  ASSERT_TRUE(agent.running()) << agent.why();
  const testing::TempDir noConfig;
  const auto result = Read({"--snmp-version", "2c", "--community", "public", "--port",
                            std::to_string(agent.port()), "127.0.0.1"},
                           noConfig.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.out, KnownReadOut())) << result.out;
}

// Once it has read a configuration's secrets no core file may keep them,
// nor may another process of its user read its memory; without one it
// stays as any program. Seen while it waits for a silent agent; as nobody
// when the test is root, since a root process's /proc files are root's
// whatever it sets.
TEST(UpsprobeRead, IsNotDumpableOnceItReadsAConfiguration) {
  const std::string missing = testing::MissingForUnprivileged();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const testing::TempDir dir;
  const std::string config = WriteV3Config(dir, V3Monitor(), 0600);
  const testing::TempDir noConfig;
  if (::geteuid() == 0) {
    // nobody's own configuration, in folders it may pass through.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(config.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(noConfig.path().c_str(), 0711), 0);
  }
  struct Case {
    std::vector<std::string> args;
    bool dumpable;
  };
  for (const Case& c : {Case{{"--config", config, "--auth", "ups"}, false}, Case{{}, true}}) {
    Responder silent([](const auto&) { return std::vector<Outgoing>{}; });
    std::vector<std::string> argv = {UPSPROBE_READ, "--timeout", "20000", "--port",
                                     std::to_string(silent.port())};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.emplace_back("127.0.0.1");
    const testing::TempDir logs;
    testing::ChildProcess reader({testing::Unprivileged(argv),
                                  {{"LC_ALL", "C"}, {"XDG_CONFIG_HOME", noConfig.path()}},
                                  "",
                                  logs.File("stderr")});
    ASSERT_TRUE(reader.started()) << reader.error();
    // A request sent: the configuration, if any, is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (silent.received().empty() && reader.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(silent.received().empty()) << ReadFile(logs.File("stderr"));
    EXPECT_EQ(testing::SeenDumpable(reader.pid()), std::optional<bool>(c.dumpable))
        << (c.args.empty() ? "without a configuration" : "with a configuration");
  }
}

// What is wrong with credentials is wrong usage, said before anything is
// asked: a configuration others may read, an auth it lacks, SNMPv3 without
// a user.
TEST(UpsprobeRead, CredentialsThatCannotBeUsedAreWrongUsage) {
  const testing::TempDir dir;
  const std::string readable = WriteV3Config(dir, V3Monitor(), 0644);
  const testing::TempDir privateDir;
  const std::string config = WriteV3Config(privateDir, V3Monitor(), 0600);
  const testing::TempDir noConfig;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--config", readable, "127.0.0.1"}, "chmod 600"},
      {{"--config", config, "--auth", "nosuch", "127.0.0.1"}, "no auth named"},
      {{"--snmp-version", "3", "127.0.0.1"}, "auths:"},
      {{"--config", config, "--snmp-version", "3", "127.0.0.1"}, "default_auth"},
      {{"--auth", "ups", "127.0.0.1"}, "needs a configuration file"},
      {{"--snmp-version", "3", "--community", "public", "127.0.0.1"}, "--community"},
      {{"--snmp-version", "4", "127.0.0.1"}, "--snmp-version: '4' is not one of 1, 2c, 3"},
      {{"--config", config, "--auth", "ups", "--snmp-version", "2c", "127.0.0.1"},
       "not of --snmp-version 2c"},
  };
  for (const Case& c : cases) {
    const auto result = Read(c.args, noConfig.path());
    EXPECT_EQ(result.exitCode, 2) << c.says;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(V3Monitor().privPassword), std::string::npos);
    EXPECT_EQ(result.err.find(V3Monitor().authPassword), std::string::npos);
  }
}

// A wrong value is named with its option and what it should be, shown so
// that no control character reaches the terminal.
TEST(UpsprobeRead, AWrongValueNamesItsOption) {
  const testing::TempDir noConfig;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--format", "xml", "ups"}, "--format: 'xml' is not one of text, json, prometheus\n"},
      {{"-p", "0", "ups"}, "--port: '0' is not a whole number from 1 to 65535\n"},
      {{"--timeout=5s", "ups"}, "--timeout: '5s' is not a whole number from 1 to 3600000\n"},
      {{"-r", "-1", "ups"}, "--retries: '-1' is not a whole number from 0 to 100\n"},
      {{"--warning-capacity", "101", "ups"},
       "--warning-capacity: '101' is not a whole number from 0 to 100\n"},
      {{"--auth=", "ups"}, "--auth: '' is empty\n"},
      {{"--mib=powernet", "ups"}, "--mib: 'powernet' is not one of auto, apc, ups-mib\n"},
      {{"--format", "x\x1b[2Jy", "ups"}, "--format: 'x"},
  };
  for (const Case& c : cases) {
    const auto result = Read(c.args, noConfig.path());
    EXPECT_EQ(result.exitCode, 2) << c.says;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(std::string("upsprobe-read: ") + c.says), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  }
}

// The state of a recorded APC Smart-UPS X card (its network card's own
// answers: on line, no battery to replace, last transfer for a self-test;
// no battery status, no time on battery), served by snmpsim, reads as
// Net-SNMP's snmpget reads it.
TEST(UpsprobeRead, ReadsTheStateOfARecordedApcCardAsSnmpgetDoes) {
  if (!testing::SnmpsimAvailable() || !testing::Installed("snmpget")) {
    GTEST_SKIP() << "snmpsim or snmpget is not installed (packages snmpsim, snmp)";
  }
  const std::map<std::string, ber::Value> recorded = {
      {Reading(ReadingId::SysName).oid, ber::Value::OctetString("smx750")},
      {Reading(ReadingId::RunTimeRemaining).oid, ber::Value::TimeTicks(1637400)},
      {Reading(ReadingId::ReplaceBattery).oid, ber::Value::Integer(1)},
      {Reading(ReadingId::LastTransferCause).oid, ber::Value::Integer(9)},
      {Reading(ReadingId::OutputStatus).oid, ber::Value::Integer(2)},
  };
  const Credentials user = testing::V3User("monitor", SecurityLevel::kAuthPriv, AuthProtocol::kSha1,
                                           PrivProtocol::kAes128, "recorded auth passphrase",
                                           "recorded priv passphrase");
  testing::Snmpsim agent(recorded, user);
  ASSERT_TRUE(agent.running()) << agent.why();
  const testing::TempDir dir;
  const std::string config = dir.File("upsprobe.yml");
  std::ofstream(config) << "auths:\n  card:\n    version: 3\n    username: monitor\n"
                           "    security_level: authPriv\n    auth_protocol: SHA\n"
                           "    password: \"recorded auth passphrase\"\n    priv_protocol: AES\n"
                           "    priv_password: \"recorded priv passphrase\"\n"
                           "    targets: [127.0.0.1]\n";
  ::chmod(config.c_str(), 0600);
  const auto result = Read({"--config", config, "--port", std::to_string(agent.port()), "--format",
                            "json", "127.0.0.1"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const auto json = nlohmann::json::parse(result.out);
  ASSERT_TRUE(json.contains("state")) << result.out;
  const auto& state = json["state"];
  EXPECT_EQ(state["outputSource"], "normal");
  EXPECT_EQ(state["replaceBattery"], false);
  EXPECT_EQ(state["lastTransferCause"], "selfTest");
  EXPECT_FALSE(state.contains("batteryStatus")) << "the card has none";
  EXPECT_FALSE(state.contains("secondsOnBattery")) << "the card has none";
  EXPECT_EQ(json["runtimeSeconds"], 16374);

  const testing::TempDir home;
  std::string why;
  const auto snmpget = testing::NetSnmpGetV3(
      home, agent.port(), user,
      {Reading(ReadingId::OutputStatus).oid, Reading(ReadingId::ReplaceBattery).oid,
       Reading(ReadingId::LastTransferCause).oid, Reading(ReadingId::RunTimeRemaining).oid},
      &why);
  ASSERT_TRUE(snmpget) << why;
  EXPECT_EQ(snmpget->at(Reading(ReadingId::OutputStatus).oid),
            std::to_string(state["outputSourceValue"].get<int>()));
  EXPECT_EQ(snmpget->at(Reading(ReadingId::ReplaceBattery).oid),
            std::to_string(state["replaceBatteryValue"].get<int>()));
  EXPECT_EQ(snmpget->at(Reading(ReadingId::LastTransferCause).oid),
            std::to_string(state["lastTransferCauseValue"].get<int>()));
  EXPECT_EQ(snmpget->at(Reading(ReadingId::RunTimeRemaining).oid), "1637400");
}

}  // namespace
}  // namespace upsprobe

namespace upsprobe {
namespace {

// Real cards' answers, served by snmpsim, read as their walks say: the MIB
// found by itself, each value in its unit, each line its own, a number no
// UPS means left out; over SNMPv1 as over v2c.
TEST(UpsprobeRead, ReadsRealCardsAsTheirAnswersSay) {
  if (!testing::SnmpsimAvailable()) GTEST_SKIP() << "snmpsim is not installed (package snmpsim)";
  testing::Snmpsim agent(testing::CardRecordings());
  ASSERT_TRUE(agent.running()) << agent.why();
  const std::string port = std::to_string(agent.port());
  for (const testing::Card& card : testing::Cards()) {
    for (const std::string version : {"2c", "1"}) {
      SCOPED_TRACE(std::string(card.community) + " over v" + version);
      const std::vector<std::string> asking = {"--snmp-version", version,  "--community",
                                               card.community,   "--port", port};
      auto args = asking;
      args.insert(args.end(), {"--format", "json", "127.0.0.1"});
      const auto result = Read(args);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      const auto json = nlohmann::json::parse(result.out);
      EXPECT_EQ(json["mib"], card.mib);
      const auto says = [&](const char* key, const char* expected) {
        if (expected == nullptr) {
          EXPECT_FALSE(json.contains(key)) << key;
        } else {
          EXPECT_EQ(json.value(key, ""), expected) << key;
        }
      };
      says("manufacturer", card.manufacturer);
      says("model", card.model);
      const auto& state = json["state"];
      if (card.outputSource != nullptr) {
        EXPECT_EQ(state.value("outputSource", ""), card.outputSource);
      }
      if (card.batteryStatus != nullptr) {
        EXPECT_EQ(state.value("batteryStatus", ""), card.batteryStatus);
      } else {
        EXPECT_FALSE(state.contains("batteryStatus"));
      }
      // Every value, and nothing else: a line the card lacks is not shown.
      ASSERT_EQ(json["readings"].size(), card.values.size()) << json["readings"].dump(1);
      for (std::size_t i = 0; i < card.values.size(); ++i) {
        const testing::CardValue& expected = card.values[i];
        const auto& got = json["readings"][i];
        EXPECT_EQ(got["name"], expected.name);
        EXPECT_EQ(got.value("line", 0u), expected.line) << expected.name;
        if (expected.value) {
          ASSERT_TRUE(got["value"].is_number()) << got.dump();
          EXPECT_DOUBLE_EQ(got["value"].get<double>(), *expected.value) << expected.name;
        } else if (expected.error != nullptr) {
          // SNMPv1 names every missing object noSuchName.
          const bool missing = std::string_view(expected.error) == "noSuchInstance";
          EXPECT_EQ(got.value("error", ""),
                    missing && version == "1" ? "noSuchName" : expected.error)
              << expected.name;
        }
      }
      // The same values in base units.
      args = asking;
      args.insert(args.end(), {"--format", "prometheus", "127.0.0.1"});
      const auto exposition = Read(args);
      EXPECT_EQ(testing::SamplesWithoutHost(exposition.out), testing::CardSeries(card))
          << exposition.out;
    }
  }
}

}  // namespace
}  // namespace upsprobe

namespace upsprobe {
namespace {

// A UPS-MIB card that answers nothing until every request of a round is
// in: a reader asking one object (or one line) after another would see
// only silence. One round more than an APC card, and no more.
TEST(UpsprobeRead, AUpsMibCardCostsOneRoundTripMore) {
  std::map<std::string, ber::Value> objects = {
      {kSysObjectId, ber::Value::ObjectIdentifier("1.3.6.1.4.1.705.1")},
      {Reading(ReadingId::SysName).oid, ber::Value::OctetString("ups-b")},
      {UpsMibObject(UpsMibId::MinutesRemaining).oid, ber::Value::Integer(24)},
      {UpsMibObject(UpsMibId::OutputSource).oid, ber::Value::Integer(3)},
  };
  for (unsigned line = 1; line <= 3; ++line) {
    const std::string at = "." + std::to_string(line);
    objects[UpsMibObject(UpsMibId::InputVoltage).oid + at] = ber::Value::Integer(229 + line);
  }
  const std::size_t first = FirstRoundOids(Mib::kAuto).size();
  const std::size_t second = FirstRoundOids(Mib::kUpsMib).size() - 1;
  auto waiting = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  auto rounds = std::make_shared<int>(0);
  const auto agent = testing::AgentScript(objects);
  Responder patient([=](const std::vector<std::uint8_t>& datagram) {
    waiting->push_back(datagram);
    std::vector<Outgoing> out;
    if (waiting->size() != (*rounds == 0 ? first : second)) return out;
    for (const auto& request : *waiting) {
      for (Outgoing& reply : agent(request)) out.push_back(std::move(reply));
    }
    waiting->clear();
    ++*rounds;
    return out;
  });
  const auto read = Read({"--timeout", "5000", "--snmp-version", "2c", "--port",
                          std::to_string(patient.port()), "--format", "json", "127.0.0.1"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(patient.received().size(), first + second);
  const auto json = nlohmann::json::parse(read.out);
  EXPECT_EQ(json["mib"], "ups-mib");
  EXPECT_EQ(json["runtimeSeconds"], 1440);
  bool thirdPhase = false;
  for (const auto& reading : json["readings"]) {
    if (reading["name"] == "inputVoltage" && reading.value("line", 0) == 3) {
      EXPECT_EQ(reading["value"], 232);
      thirdPhase = true;
    }
  }
  EXPECT_TRUE(thirdPhase) << read.out;
}

// A simulated three-phase UPS-MIB card: each phase its own value in JSON,
// its own series in Prometheus, and the read-out all three.
TEST(UpsprobeRead, ShowsEachPhaseOfAThreePhaseUps) {
  testing::SimProcess sim({UPSPROBE_SIM, "--address", "127.0.0.1", "--port", "0", "--mib=ups-mib",
                           "--lines=3", "--seed", "5"},
                          "127\\.0\\.0\\.1");
  ASSERT_TRUE(sim.running()) << sim.why();
  const std::string port = std::to_string(sim.port());
  const auto json = Read({"--port", port, "--format", "json", "127.0.0.1"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["mib"], "ups-mib");
  std::map<std::string, std::vector<unsigned>> lines;
  for (const auto& reading : parsed["readings"]) {
    if (reading.contains("line")) {
      lines[reading["name"]].push_back(reading["line"]);
      EXPECT_TRUE(reading["value"].is_number()) << reading.dump();
    }
  }
  const std::vector<unsigned> three = {1, 2, 3};
  for (const char* name :
       {"inputFrequency", "inputVoltage", "outputVoltage", "outputLoad", "outputCurrent"}) {
    EXPECT_EQ(lines[name], three) << name;
  }
  const auto prometheus = Read({"--port", port, "--format", "prometheus", "127.0.0.1"});
  for (const char* line : {"1", "2", "3"}) {
    EXPECT_NE(
        prometheus.out.find(std::string("upsprobe_output_load_ratio{host=\"127.0.0.1\",line=\"") +
                            line + "\"} "),
        std::string::npos)
        << prometheus.out;
  }
  const auto text = Read({"--port", port, "127.0.0.1"});
  EXPECT_TRUE(std::regex_search(text.out, std::regex("\nOutput Load=[0-9.]+/[0-9.]+/[0-9.]+%\n")))
      << text.out;
}

}  // namespace
}  // namespace upsprobe
