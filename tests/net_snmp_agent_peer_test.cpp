// Our SNMPv3 codec against another agent written by others: the npm
// net-snmp package's agent (tests/peers/net-snmp/agent.js) serving the
// known UPS to one SNMPv3 user. The codec reads the same nine values
// Net-SNMP's snmpget reads from it, and what is wrong comes out named.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "helpers/child_process.h"
#include "helpers/responder.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_peer.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

Credentials ShaAesUser() {
  Credentials user;
  user.version = SnmpVersion::kV3;
  user.username = "shaaes";
  user.securityLevel = SecurityLevel::kAuthPriv;
  user.authProtocol = AuthProtocol::kSha1;
  user.authPassword = "an auth passphrase";
  user.privProtocol = PrivProtocol::kAes128;
  user.privPassword = "a priv passphrase";
  return user;
}

std::vector<std::string> KnownOids() {
  std::vector<std::string> oids;
  for (const auto& [oid, value] : KnownUpsObjects()) oids.push_back(oid);
  return oids;
}

// The known UPS as the agent script reads it: a JSON array of OID, BER
// type tag and value text. OIDs and the known values need no escapes.
std::string ObjectsJson() {
  std::string json = "[";
  for (const auto& [oid, value] : KnownUpsObjects()) {
    if (json.size() > 1) json += ",\n";
    json += "{\"oid\": \"" + oid + "\", \"type\": " + std::to_string(value.type) +
            ", \"value\": \"" + ber::ValueText(value.type, value.contents).value_or("") + "\"}";
  }
  return json + "]\n";
}

bool NodeAndModuleAvailable() {
  return testing::RunCommand({{"sh", "-c", "command -v node && command -v snmpget"}}).ok() &&
         testing::RunCommand({{"test", "-d", std::string(NET_SNMP_MODULES) + "/net-snmp"}}).ok();
}

// The agent script on a loopback port of its own, stopped when destroyed.
class NetSnmpAgent {
 public:
  explicit NetSnmpAgent(const Credentials& user) {
    std::ofstream(dir_.File("objects.json")) << ObjectsJson();
    const std::map<std::string, std::string> environment = {
        {"NODE_PATH", NET_SNMP_MODULES},
        {"PEER_USER", user.username},
        {"PEER_AUTH_PASSPHRASE", user.authPassword},
        {"PEER_PRIV_PASSPHRASE", user.privPassword}};
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
      port_ = testing::UnusedUdpPort();
      auto process = std::make_unique<ChildProcess>(
          testing::ChildOptions{{"node", std::string(NET_SNMP_PEER_DIR) + "/agent.js",
                                 std::to_string(port_), dir_.File("objects.json")},
                                environment,
                                dir_.File("stdout"),
                                dir_.File("stderr")});
      if (process->started() && testing::WaitForV3Agent(port_, *process, 15s)) {
        process_ = std::move(process);
      }
    }
  }
  ~NetSnmpAgent() {
    if (process_) process_->Stop(SIGTERM);
  }
  bool running() const { return process_ != nullptr; }
  std::uint16_t port() const { return port_; }
  std::string why() const {
    std::ifstream log(dir_.File("stderr"));
    std::ostringstream text;
    text << log.rdbuf();
    return "the net-snmp agent did not answer; its standard error:\n" + text.str();
  }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

class NetSnmpAgentPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (NodeAndModuleAvailable()) agent_ = new NetSnmpAgent(ShaAesUser());
  }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  void SetUp() override {
    if (agent_ == nullptr) {
      GTEST_SKIP() << "node, snmpget or the net-snmp package is missing: docs/testing.md "
                      "says how to put it in build/peers/net-snmp";
    }
    ASSERT_TRUE(agent_->running()) << agent_->why();
  }

  static NetSnmpAgent* agent_;
  TempDir home_;
};

NetSnmpAgent* NetSnmpAgentPeer::agent_ = nullptr;

TEST_F(NetSnmpAgentPeer, CodecReadsWhatSnmpgetReads) {
  std::string error;
  const auto netSnmp =
      testing::NetSnmpGetV3(home_, agent_->port(), ShaAesUser(), KnownOids(), &error);
  ASSERT_TRUE(netSnmp) << error;
  const testing::V3Read read = testing::ReadV3(agent_->port(), ShaAesUser(), KnownOids());
  ASSERT_TRUE(read.discovery) << "no answer to discovery";
  EXPECT_EQ(read.discovery->report, v3::ReportReason::kUnknownEngineId);
  ASSERT_TRUE(read.answered);
  ASSERT_EQ(read.failure, usm::Failure::kNone) << usm::FailureText(read.failure);
  for (const auto& [oid, value] : KnownUpsObjects()) {
    ASSERT_TRUE(netSnmp->count(oid)) << oid;
    EXPECT_EQ(read.values.at(oid), netSnmp->at(oid)) << oid;
    EXPECT_EQ(read.values.at(oid), ber::ValueText(value.type, value.contents)) << oid;
  }
}

// An unknown user gets a Report, as Net-SNMP's snmpget names it too; a
// wrong digest gets silence (the agent only logs it), for snmpget alike.
TEST_F(NetSnmpAgentPeer, WhatIsWrongComesOutNamed) {
  auto stranger = ShaAesUser();
  stranger.username = "stranger";
  const testing::V3Read unknown = testing::ReadV3(agent_->port(), stranger, {KnownOids()[0]});
  ASSERT_TRUE(unknown.answered) << "no answer for an unknown user";
  EXPECT_EQ(unknown.failure, usm::Failure::kNone) << usm::FailureText(unknown.failure);
  EXPECT_EQ(unknown.report, v3::ReportReason::kUnknownUserName)
      << v3::ReportReasonText(unknown.report);
  std::string error;
  EXPECT_FALSE(testing::NetSnmpGetV3(home_, agent_->port(), stranger, {KnownOids()[0]}, &error));
  EXPECT_NE(error.find("Unknown user name"), std::string::npos) << error;

  auto wrongAuth = ShaAesUser();
  wrongAuth.authPassword = "not the auth passphrase";
  const testing::V3Read wrong = testing::ReadV3(agent_->port(), wrongAuth, {KnownOids()[0]});
  ASSERT_TRUE(wrong.discovery);
  EXPECT_FALSE(wrong.answered);
  EXPECT_FALSE(testing::NetSnmpGetV3(home_, agent_->port(), wrongAuth, {KnownOids()[0]}, &error));
  EXPECT_NE(error.find("Timeout"), std::string::npos) << error;
}

}  // namespace
}  // namespace upsprobe
