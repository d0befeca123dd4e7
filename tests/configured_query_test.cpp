// The window's query with a configuration file: the hosts it names are
// asked with their credentials, the others as the window always asks.
#include "window_query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "helpers/agents.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_users.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

// The window's SNMPv3 user, and the configuration file's auth for it.
Credentials WindowUser() {
  return testing::V3User("window", SecurityLevel::kAuthPriv, AuthProtocol::kSha1,
                         PrivProtocol::kAes128, "window auth passphrase", "window priv passphrase");
}
constexpr const char* kLabAuth =
    "  lab:\n"
    "    version: 3\n"
    "    username: window\n"
    "    security_level: authPriv\n"
    "    auth_protocol: SHA\n"
    "    password: \"window auth passphrase\"\n"
    "    priv_protocol: AES\n"
    "    priv_password: \"window priv passphrase\"\n";

// The configuration's securities from `text`, written as a user's own file.
std::shared_ptr<const Securities> SecuritiesOf(const testing::TempDir& dir,
                                               const std::string& text) {
  const std::string file = dir.File("upsprobe.yml");
  std::ofstream(file) << text;
  EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
  auto config = LoadConfig(file);
  EXPECT_TRUE(config) << config.error;
  if (!config) return nullptr;
  auto securities = std::make_shared<const Securities>(*config.value);
  config.value->Wipe();
  return securities;
}

TEST(ConfiguredQuery, NamedHostsUseTheirCredentialsOthersTheWindowsRequest) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  const Credentials user = WindowUser();
  // No community of its own for 127.0.0.1: only the user, or "public".
  testing::Snmpd agent(KnownUpsObjects(), {user}, "127.0.0.2", 0, "rocommunity public 127.0.0.1\n");
  ASSERT_TRUE(agent.running()) << agent.why();

  const testing::TempDir dir;
  const auto securities = SecuritiesOf(dir, std::string("auths:\n") + kLabAuth +
                                                "  public:\n"
                                                "    version: 2\n"
                                                "    community: public\n"
                                                "  wrong:\n"
                                                "    version: 3\n"
                                                "    username: nobody-here\n"
                                                "    security_level: noAuthNoPriv\n"
                                                "hosts:\n"
                                                "  127.0.0.2: lab\n"
                                                "  LOCALHOST: wrong\n");
  ASSERT_TRUE(securities);

  std::vector<std::string> plainHosts;
  const ValueQuery plain = [&](const tSNMPRec& request) {
    plainHosts.push_back(request.Host);
    return std::string("as the window asks");
  };
  const ValueQuery query =
      ConfiguredQuery(securities, plain, agent.port(), std::chrono::milliseconds(2000));
  const auto ask = [&](const char* host) {
    return query({Reading(ReadingId::SysName).oid, kCommunity, host});
  };
  EXPECT_EQ(ask("127.0.0.2"), "ups-lab") << "the SNMPv3 user";
  EXPECT_EQ(ask("localhost"), "") << "an unknown user: no value, and no community sent";
  EXPECT_EQ(ask("127.0.0.3"), "as the window asks");
  EXPECT_EQ(plainHosts, std::vector<std::string>{"127.0.0.3"});
}

// The simulator's log lines, one per request: "... v3 discovery -> ..." and
// "... v3 user window authPriv get OID -> VALUE".
std::vector<std::string> RequestLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" v3 ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// A configured SNMPv3 host costs the window one lookup, one discovery and
// nine gets per reading, in the window's order, not a discovery per object.
TEST(ConfiguredQuery, AnSnmpV3ReadingIsOneDiscoveryAndNineGets) {
  const auto sim = testing::StartV3Sim(UPSPROBE_SIM, WindowUser());
  ASSERT_TRUE(sim->running()) << sim->why();

  const testing::TempDir dir;
  const auto securities =
      SecuritiesOf(dir, std::string("auths:\n") + kLabAuth + "hosts:\n  127.0.0.1: lab\n");
  ASSERT_TRUE(securities);
  const ValueQuery query = ConfiguredQuery(
      securities, [](const tSNMPRec&) { return std::string("not through the engine"); },
      sim->port(), std::chrono::milliseconds(2000));
  constexpr std::size_t kReadingsMade = 2;
  for (std::size_t reading = 0; reading < kReadingsMade; ++reading) {
    for (const ReadingRow& row : kReadings) {
      EXPECT_NE(query({row.oid, kCommunity, "127.0.0.1"}), "") << row.name;
    }
  }

  // The simulator logs a request once it has answered it.
  const std::size_t expected = kReadingsMade * (1 + kReadings.size());
  std::vector<std::string> lines;
  for (int wait = 0; wait < 200 && lines.size() < expected; ++wait) {
    lines = RequestLines(sim->why());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(lines.size(), expected) << sim->why();
  for (std::size_t reading = 0; reading < kReadingsMade; ++reading) {
    const std::size_t first = reading * (1 + kReadings.size());
    EXPECT_NE(lines[first].find(" v3 discovery "), std::string::npos) << lines[first];
    for (std::size_t i = 0; i < kReadings.size(); ++i) {
      const std::string& line = lines[first + 1 + i];
      EXPECT_NE(line.find(std::string(" get ") + kReadings[i].oid + " -> "), std::string::npos)
          << line;
    }
  }
}

}  // namespace
}  // namespace upsprobe
