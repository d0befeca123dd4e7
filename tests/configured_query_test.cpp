// The window's query with a configuration file: the hosts it names are
// asked with their credentials, the others as the window always asks.
#include "window_query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_users.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

TEST(ConfiguredQuery, NamedHostsUseTheirCredentialsOthersTheWindowsRequest) {
  if (!testing::NetSnmpAvailable()) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  const Credentials user =
      testing::V3User("window", SecurityLevel::kAuthPriv, AuthProtocol::kSha1,
                      PrivProtocol::kAes128, "window auth passphrase", "window priv passphrase");
  // No community of its own for 127.0.0.1: only the user, or "public".
  testing::Snmpd agent(KnownUpsObjects(), {user}, "127.0.0.2", 0, "rocommunity public 127.0.0.1\n");
  ASSERT_TRUE(agent.running()) << agent.why();

  const testing::TempDir dir;
  const std::string file = dir.File("upsprobe.yml");
  std::ofstream(file) << "auths:\n"
                         "  lab:\n"
                         "    version: 3\n"
                         "    username: window\n"
                         "    security_level: authPriv\n"
                         "    auth_protocol: SHA\n"
                         "    password: \"window auth passphrase\"\n"
                         "    priv_protocol: AES\n"
                         "    priv_password: \"window priv passphrase\"\n"
                         "  public:\n"
                         "    version: 2\n"
                         "    community: public\n"
                         "  wrong:\n"
                         "    version: 3\n"
                         "    username: nobody-here\n"
                         "    security_level: noAuthNoPriv\n"
                         "hosts:\n"
                         "  127.0.0.2: lab\n"
                         "  LOCALHOST: wrong\n";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  auto config = LoadConfig(file);
  ASSERT_TRUE(config) << config.error;
  const auto securities = std::make_shared<const Securities>(*config.value);
  config.value->Wipe();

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

}  // namespace
}  // namespace upsprobe
