// SNMPv2c and SNMPv3 messages against Debian's Net-SNMP agent: engine
// discovery, then a GET, for users of each protocol, and the Reports the
// agent sends when the user, passphrase or clock is wrong. The exchange is
// a minimal blocking one made here, on the codec alone.
#include <gtest/gtest.h>

#include "helpers/snmpd.h"
#include "helpers/snmpd_suite.h"
#include "helpers/v3_peer.h"
#include "helpers/v3_users.h"
#include "snmp/v3.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

using testing::Snmpd;
using testing::V3User;
using v3::ReportReason;

const char* const kSysName = "1.3.6.1.2.1.1.5.0";
const char* const kMissing = "1.3.6.1.3.1.9.0";  // served by no one

const std::vector<Credentials>& Users() {
  static const std::vector<Credentials> users = {
      V3User("md5des", SecurityLevel::kAuthPriv, AuthProtocol::kMd5, PrivProtocol::kDes),
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128),
      V3User("sha224", SecurityLevel::kAuthNoPriv, AuthProtocol::kSha224, PrivProtocol::kNone),
      V3User("sha256aes", SecurityLevel::kAuthPriv, AuthProtocol::kSha256, PrivProtocol::kAes128),
      V3User("sha384aes", SecurityLevel::kAuthPriv, AuthProtocol::kSha384, PrivProtocol::kAes128),
      V3User("sha512des", SecurityLevel::kAuthPriv, AuthProtocol::kSha512, PrivProtocol::kDes),
  };
  return users;
}

// One datagram to the agent and the one it sends back; nothing on silence.
std::optional<ber::Bytes> Exchange(const Snmpd& agent, const ber::Bytes& request) {
  return testing::ExchangeUdp(agent.port(), request);
}

// Discovery, then a GET of `oid` as `user`; `clockSkew` seconds are added
// to the engine time the agent gave. Nothing when the agent is silent.
std::optional<v3::Response> ReadV3(const Snmpd& agent, const Credentials& user, const char* oid,
                                   std::int32_t clockSkew = 0) {
  const auto discovered = Exchange(agent, v3::EncodeDiscoveryRequest(100, 200));
  if (!discovered) return std::nullopt;
  const v3::Response engine = v3::DecodeResponse(*discovered, nullptr, oid);
  EXPECT_EQ(engine.failure, usm::Failure::kNone);
  EXPECT_EQ(engine.report, ReportReason::kUnknownEngineId);
  EXPECT_EQ(engine.msgId, 100);
  EXPECT_GE(engine.engine.engineId.size(), 5u);
  EXPECT_GE(engine.engine.boots, 1);

  usm::KeyFailure keyFailure = usm::KeyFailure::kNone;
  const auto keys = usm::LocalizedKeys::Make(user, engine.engine.engineId, &keyFailure);
  if (!keys) {
    ADD_FAILURE() << usm::KeyFailureText(keyFailure);
    return {};
  }
  usm::Failure failure = usm::Failure::kNone;
  const auto request =
      v3::EncodeGetRequest(*keys, engine.engine.boots, engine.engine.time + clockSkew, 101, 201,
                           {oid}, 0x5EED, &failure);
  if (!request) {
    ADD_FAILURE() << usm::FailureText(failure);
    return {};
  }
  const auto reply = Exchange(agent, *request);
  if (!reply) return std::nullopt;
  return v3::DecodeResponse(*reply, &*keys, oid);
}

class SnmpdV3Peer : public testing::SnmpdSuite<SnmpdV3Peer> {
 public:
  static std::unique_ptr<Snmpd> StartAgent() {
    return std::make_unique<Snmpd>(std::map<std::string, ber::Value>(), Users());
  }

 protected:
  void SetUp() override {
    SnmpdSuite::SetUp();
    if (!Ready()) return;
    std::string error;
    const auto name = agent_->SnmpGet(kSysName, &error);
    ASSERT_TRUE(name) << error;
    sysName_ = *name;
  }

  std::string sysName_;  // as snmpget reads it over SNMPv1
};

TEST_F(SnmpdV3Peer, EveryUserReadsSysName) {
  for (const Credentials& user : Users()) {
    SCOPED_TRACE(user.username);
    const auto read = ReadV3(*agent_, user, kSysName);
    ASSERT_TRUE(read) << "no answer";
    const v3::Response& response = *read;
    ASSERT_EQ(response.failure, usm::Failure::kNone) << usm::FailureText(response.failure);
    EXPECT_EQ(response.report, ReportReason::kNone) << ReportReasonText(response.report);
    EXPECT_TRUE(response.authenticated);
    EXPECT_EQ(response.msgId, 101);
    EXPECT_EQ(response.reply.requestId, 201);
    EXPECT_EQ(response.reply.value, sysName_);
  }
}

TEST_F(SnmpdV3Peer, AMissingObjectIsAnException) {
  const auto read = ReadV3(*agent_, Users()[1], kMissing);
  ASSERT_TRUE(read) << "no answer";
  const v3::Response& response = *read;
  ASSERT_EQ(response.failure, usm::Failure::kNone) << usm::FailureText(response.failure);
  EXPECT_EQ(response.reply.value, std::nullopt);
  EXPECT_EQ(response.reply.exception, ber::tag::kNoSuchObject);
}

TEST_F(SnmpdV3Peer, ReportsSayWhatIsWrong) {
  auto unknown = Users()[1];
  unknown.username = "nobody";
  auto wrongAuth = Users()[1];
  wrongAuth.authPassword = "not the auth passphrase";
  auto wrongPriv = Users()[0];
  wrongPriv.privPassword = "not the priv passphrase";
  auto aboveItsLevel = Users()[2];  // an authNoPriv user asking with privacy
  aboveItsLevel.securityLevel = SecurityLevel::kAuthPriv;
  aboveItsLevel.privProtocol = PrivProtocol::kAes128;

  struct Case {
    const char* name;
    const Credentials& user;
    std::int32_t clockSkew;
    ReportReason report;
  };
  const Case cases[] = {
      {"unknown user", unknown, 0, ReportReason::kUnknownUserName},
      {"wrong auth passphrase", wrongAuth, 0, ReportReason::kWrongDigest},
      {"above the user's level", aboveItsLevel, 0, ReportReason::kUnsupportedSecLevel},
      {"a clock 1000 s ahead", Users()[1], 1000, ReportReason::kNotInTimeWindow},
  };
  for (const auto& c : cases) {
    const auto read = ReadV3(*agent_, c.user, kSysName, c.clockSkew);
    ASSERT_TRUE(read) << c.name << ": no answer";
    const v3::Response& response = *read;
    EXPECT_EQ(response.failure, usm::Failure::kNone)
        << c.name << ": " << usm::FailureText(response.failure);
    EXPECT_EQ(response.report, c.report) << c.name << ": " << ReportReasonText(response.report);
    EXPECT_EQ(response.reply.value, std::nullopt) << c.name;
  }
  // A wrong privacy key decrypts to octets that are no scoped PDU: the
  // agent counts a parse error and stays silent (no decryptionError
  // Report), as it does for a forged message.
  EXPECT_FALSE(ReadV3(*agent_, wrongPriv, kSysName));
}

// The agent's clock, from an authenticated Report, sets ours right.
TEST_F(SnmpdV3Peer, ATimeWindowReportCarriesTheAgentsClock) {
  const auto read = ReadV3(*agent_, Users()[3], kSysName, 1000);
  ASSERT_TRUE(read) << "no answer";
  const v3::Response& ahead = *read;
  ASSERT_EQ(ahead.report, ReportReason::kNotInTimeWindow);
  EXPECT_TRUE(ahead.authenticated);
  const auto keys = usm::LocalizedKeys::Make(Users()[3], ahead.engine.engineId);
  ASSERT_TRUE(keys);
  const auto request =
      v3::EncodeGetRequest(*keys, ahead.engine.boots, ahead.engine.time, 102, 202, {kSysName}, 1);
  ASSERT_TRUE(request);
  const auto reply = Exchange(*agent_, *request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(v3::DecodeResponse(*reply, &*keys, kSysName).reply.value, sysName_);
}

TEST_F(SnmpdV3Peer, V2cReadsValuesAndExceptions) {
  const auto found = Exchange(*agent_, ber::EncodeGetRequestV2c(kSysName, kCommunity, 7));
  ASSERT_TRUE(found);
  const ber::Reply name = ber::DecodeReply(*found, kSysName);
  EXPECT_EQ(name.value, sysName_);
  EXPECT_EQ(name.requestId, 7);
  const auto missing = Exchange(*agent_, ber::EncodeGetRequestV2c(kMissing, kCommunity, 8));
  ASSERT_TRUE(missing);
  const ber::Reply none = ber::DecodeReply(*missing, kMissing);
  EXPECT_EQ(none.value, std::nullopt);
  EXPECT_EQ(none.exception, ber::tag::kNoSuchObject);
  EXPECT_FALSE(none.malformed);
}

}  // namespace
}  // namespace upsprobe
