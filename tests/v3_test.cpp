// SNMPv3 messages of the user-based security model: golden requests, the
// reader and an agent with the same keys talking at every level, and the
// ways a reply fails.
#include "snmp/v3.h"

#include <gtest/gtest.h>

#include "helpers/hex.h"
#include "v3_golden.h"

namespace upsprobe::v3 {
namespace {

using testing::Hex;
using testing::ToHex;
namespace tag = ber::tag;

const char* const kSysName = "1.3.6.1.2.1.1.5.0";
const Bytes kEngineId = Hex(golden::kEngineId);

// The golden request's user at another level and with other protocols.
Credentials User(SecurityLevel level, AuthProtocol auth, PrivProtocol priv) {
  Credentials user = golden::User();
  user.securityLevel = level;
  user.authProtocol = auth;
  user.privProtocol = priv;
  return user;
}

LocalizedKeys Keys(const Credentials& user, const Bytes& engineId = kEngineId) {
  usm::KeyFailure failure = usm::KeyFailure::kNone;
  auto keys = LocalizedKeys::Make(user, engineId, &failure);
  EXPECT_TRUE(keys) << usm::KeyFailureText(failure);
  return keys ? std::move(*keys) : LocalizedKeys();
}

TEST(EncodeGetRequest, GoldenAuthPrivRequestIsExact) {
  const auto keys = Keys(golden::User());
  Failure failure = Failure::kNone;
  const auto request =
      EncodeGetRequest(keys, golden::kBoots, golden::kTime, golden::kMsgId, golden::kRequestId,
                       {kSysName}, golden::kSaltCounter, &failure);
  ASSERT_TRUE(request) << usm::FailureText(failure);
  EXPECT_EQ(ToHex(*request), ToHex(Hex(golden::kAuthPrivRequest)));
}

TEST(EncodeDiscoveryRequest, IsExact) {
  const auto expected = Hex(R"(
    30 39                                   # message SEQUENCE, 57 octets
       02 01 03                             # msgVersion 3
       30 0F                                # msgGlobalData
          02 02 07 D1                       # msgID 2001
          02 03 00 FF E3                    # msgMaxSize 65507
          04 01 04                          # msgFlags: reportable, noAuthNoPriv
          02 01 03                          # msgSecurityModel: user-based
       04 10                                # msgSecurityParameters
          30 0E                             # UsmSecurityParameters
             04 00 02 01 00 02 01 00        # no engine ID, boots 0, time 0
             04 00 04 00 04 00              # no user, no digest, no salt
       30 11                                # scoped PDU in clear
          04 00 04 00                       # no context engine ID or name
          A0 0B                             # GetRequest
             02 01 2A                       # request-id 42
             02 01 00 02 01 00              # error-status, error-index
             30 00                          # no bindings
  )");
  EXPECT_EQ(ToHex(EncodeDiscoveryRequest(2001, 42)), ToHex(expected));
}

// The agent's side of a test: reads a request with its own keys and
// answers with `pdu`, at the request's level.
Bytes Answer(const Bytes& request, const LocalizedKeys& agentKeys, ber::Pdu pdu,
             std::uint64_t salt = 99) {
  const Decoded decoded = DecodeMessage(request, &agentKeys);
  EXPECT_EQ(decoded.failure, Failure::kNone) << usm::FailureText(decoded.failure);
  Message reply = decoded.message;
  reply.flags &= static_cast<std::uint8_t>(~flag::kReportable);
  pdu.requestId = decoded.message.pdu.requestId;
  reply.pdu = std::move(pdu);
  const auto bytes = EncodeMessage(reply, &agentKeys, salt);
  EXPECT_TRUE(bytes);
  return bytes.value_or(Bytes());
}

ber::Pdu SysNameResponse(std::string_view name) {
  return {tag::kGetResponse, 0, 0, 0, {{kSysName, ber::Value::OctetString(name)}}};
}

struct Level {
  SecurityLevel level;
  AuthProtocol auth;
  PrivProtocol priv;
  std::string name;
};

std::vector<Level> EveryLevel() {
  const std::pair<AuthProtocol, const char*> auths[] = {
      {AuthProtocol::kMd5, "MD5"},        {AuthProtocol::kSha1, "SHA"},
      {AuthProtocol::kSha224, "SHA-224"}, {AuthProtocol::kSha256, "SHA-256"},
      {AuthProtocol::kSha384, "SHA-384"}, {AuthProtocol::kSha512, "SHA-512"}};
  std::vector<Level> levels = {
      {SecurityLevel::kNoAuthNoPriv, AuthProtocol::kNone, PrivProtocol::kNone, "noAuthNoPriv"}};
  for (const auto& [auth, name] : auths) {
    const std::string prefix = name;
    levels.push_back(
        {SecurityLevel::kAuthNoPriv, auth, PrivProtocol::kNone, prefix + " authNoPriv"});
    levels.push_back({SecurityLevel::kAuthPriv, auth, PrivProtocol::kDes, prefix + " DES"});
    levels.push_back({SecurityLevel::kAuthPriv, auth, PrivProtocol::kAes128, prefix + " AES"});
  }
  return levels;
}

TEST(V3RoundTrip, EveryAuthAndPrivacyProtocol) {
  for (const Level& l : EveryLevel()) {
    SCOPED_TRACE(l.name);
    const auto keys = Keys(User(l.level, l.auth, l.priv));
    Failure failure = Failure::kNone;
    const auto request =
        EncodeGetRequest(keys, 7, 5000, 31, 4711, {kSysName}, 0xABCDEF0123u, &failure);
    ASSERT_TRUE(request) << usm::FailureText(failure);

    // The agent reads what was asked at the level asked.
    const Decoded asked = DecodeMessage(*request, &keys);
    ASSERT_EQ(asked.failure, Failure::kNone) << usm::FailureText(asked.failure);
    EXPECT_EQ(asked.message.userName, golden::kUserName);
    EXPECT_EQ(asked.message.engine.boots, 7);
    EXPECT_EQ(asked.message.engine.time, 5000);
    EXPECT_EQ(asked.message.contextEngineId, kEngineId);
    ASSERT_EQ(asked.message.pdu.bindings.size(), 1u);
    EXPECT_EQ(asked.message.pdu.bindings[0].oid, kSysName);
    // The OID is in clear only without privacy.
    const Bytes oid = ber::EncodeOid(kSysName);
    const bool clear =
        std::search(request->begin(), request->end(), oid.begin(), oid.end()) != request->end();
    EXPECT_EQ(clear, l.level != SecurityLevel::kAuthPriv);

    const Response response =
        DecodeResponse(Answer(*request, keys, SysNameResponse("ups-lab")), &keys, kSysName);
    ASSERT_EQ(response.failure, Failure::kNone) << usm::FailureText(response.failure);
    EXPECT_EQ(response.reply.value, "ups-lab");
    EXPECT_EQ(response.reply.requestId, 4711);
    EXPECT_EQ(response.msgId, 31);
    EXPECT_EQ(response.report, ReportReason::kNone);
    EXPECT_EQ(response.authenticated, l.level != SecurityLevel::kNoAuthNoPriv);
    EXPECT_EQ(response.engine.engineId, kEngineId);
  }
}

TEST(DecodeResponse, ReadsExceptionsAndCounter64) {
  const auto keys =
      Keys(User(SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128));
  const auto request = EncodeGetRequest(keys, 1, 1, 1, 1, {kSysName}, 1);
  ASSERT_TRUE(request);
  const auto missing = DecodeResponse(
      Answer(
          *request, keys,
          {tag::kGetResponse, 0, 0, 0, {{kSysName, ber::Value::Exception(tag::kNoSuchInstance)}}}),
      &keys, kSysName);
  EXPECT_EQ(missing.failure, Failure::kNone);
  EXPECT_EQ(missing.reply.value, std::nullopt);
  EXPECT_EQ(missing.reply.exception, tag::kNoSuchInstance);
  const auto counter = DecodeResponse(
      Answer(*request, keys,
             {tag::kGetResponse, 0, 0, 0, {{kSysName, ber::Value::Counter64(1ull << 40)}}}),
      &keys, kSysName);
  EXPECT_EQ(counter.reply.value, "1099511627776");
}

// What the agent's Report says, and what it tells the reader of the
// engine, whether it comes authenticated or not.
TEST(DecodeResponse, Reports) {
  // Discovery: the Report names the engine's counter and the engine.
  const Decoded discovery = DecodeMessage(EncodeDiscoveryRequest(5, 6), nullptr);
  ASSERT_EQ(discovery.failure, Failure::kNone);
  EXPECT_TRUE(discovery.message.pdu.bindings.empty());
  EXPECT_TRUE(discovery.message.engine.engineId.empty());

  for (const ReportReason reason :
       {ReportReason::kUnsupportedSecLevel, ReportReason::kNotInTimeWindow,
        ReportReason::kUnknownUserName, ReportReason::kUnknownEngineId, ReportReason::kWrongDigest,
        ReportReason::kDecryptionError}) {
    SCOPED_TRACE(ReportReasonText(reason));
    Message report;
    report.msgId = 5;
    report.engine = {kEngineId, 9, 86400};
    report.contextEngineId = kEngineId;
    report.pdu = {tag::kReport, 6, 0, 0, {{ReportOid(reason), ber::Value::Counter32(1)}}};
    // Unauthenticated, as agents send most Reports, read without keys
    // (discovery) and with any.
    const auto keys = Keys(User(SecurityLevel::kAuthPriv, AuthProtocol::kMd5, PrivProtocol::kDes));
    for (const LocalizedKeys* with : {static_cast<const LocalizedKeys*>(nullptr), &keys}) {
      const auto response = DecodeResponse(*EncodeMessage(report, nullptr, 0), with, kSysName);
      ASSERT_EQ(response.failure, Failure::kNone);
      EXPECT_EQ(response.report, reason);
      EXPECT_EQ(response.reportOid, ReportOid(reason));
      EXPECT_FALSE(response.authenticated);
      EXPECT_EQ(response.engine.engineId, kEngineId);
      EXPECT_EQ(response.engine.boots, 9);
      EXPECT_EQ(response.engine.time, 86400);
      EXPECT_EQ(response.reply.value, std::nullopt);
    }
    // Authenticated (the agent's clock in a time-window Report): the
    // digest is checked, the engine's time can be trusted.
    report.userName = golden::kUserName;
    report.flags = flag::kAuth;
    const auto authenticated = DecodeResponse(*EncodeMessage(report, &keys, 0), &keys, kSysName);
    EXPECT_EQ(authenticated.failure, Failure::kNone);
    EXPECT_EQ(authenticated.report, reason);
    EXPECT_TRUE(authenticated.authenticated);
  }
  Message other;
  other.pdu = {tag::kReport, 6, 0, 0, {{"1.3.6.1.6.3.11.2.1.1.0", ber::Value::Counter32(1)}}};
  EXPECT_EQ(DecodeResponse(*EncodeMessage(other, nullptr, 0), nullptr, kSysName).report,
            ReportReason::kOther);
  other.pdu.bindings.clear();
  EXPECT_EQ(DecodeResponse(*EncodeMessage(other, nullptr, 0), nullptr, kSysName).report,
            ReportReason::kOther);
}

// Each way a reply to an authPriv request can fail, from a fixed request.
TEST(DecodeResponse, RefusesWhatTheKeysDoNotProve) {
  const auto user = User(SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kDes);
  const auto keys = Keys(user);
  const auto request = EncodeGetRequest(keys, 1, 100, 8, 9, {kSysName}, 1);
  ASSERT_TRUE(request);
  const Bytes reply = Answer(*request, keys, SysNameResponse("ups-lab"));
  ASSERT_EQ(DecodeResponse(reply, &keys, kSysName).failure, Failure::kNone);

  auto otherAuth = user;
  otherAuth.authPassword = "another auth passphrase";
  auto otherPriv = user;
  otherPriv.privPassword = "another priv passphrase";
  auto otherProtocol = user;
  otherProtocol.authProtocol = AuthProtocol::kMd5;
  auto otherName = user;
  otherName.username = "someone";
  auto authOnly = user;
  authOnly.securityLevel = SecurityLevel::kAuthNoPriv;

  struct Case {
    const char* name;
    Bytes datagram;
    LocalizedKeys keys;
    Failure failure;
  };
  Bytes flipped = reply;
  flipped[flipped.size() - 3] ^= 0x01;  // one bit of the encrypted PDU
  Case cases[] = {
      {"one bit changed", flipped, Keys(user), Failure::kWrongDigest},
      {"another auth passphrase", reply, Keys(otherAuth), Failure::kWrongDigest},
      {"another auth protocol", reply, Keys(otherProtocol), Failure::kWrongDigest},
      {"another priv passphrase", reply, Keys(otherPriv), Failure::kDecryptionFailed},
      {"another user", reply, Keys(otherName), Failure::kWrongUser},
      {"another engine", reply, Keys(user, Hex("80 00 1F 88 04 6F 74 68 65 72")),
       Failure::kWrongEngine},
      {"keys below the reply's level", reply, Keys(authOnly), Failure::kUnexpectedSecurityLevel},
      {"no keys", reply, LocalizedKeys(), Failure::kUnexpectedSecurityLevel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeResponse(c.datagram, &c.keys, kSysName).failure, c.failure) << c.name;
  }

  // A reply in clear to an authPriv request is a downgrade, not an answer.
  Message clear = DecodeMessage(*request, &keys).message;
  clear.flags = 0;
  clear.pdu = SysNameResponse("forged");
  const auto downgraded = DecodeResponse(*EncodeMessage(clear, nullptr, 0), &keys, kSysName);
  EXPECT_EQ(downgraded.failure, Failure::kUnexpectedSecurityLevel);
  EXPECT_EQ(downgraded.reply.value, std::nullopt);
}

TEST(DecodeResponse, EveryCutOfAGoldenMessageFails) {
  const auto keys = Keys(golden::User());
  const Bytes goldenRequest = Hex(golden::kAuthPrivRequest);
  ASSERT_EQ(DecodeMessage(goldenRequest, &keys).failure, Failure::kNone);
  const Bytes discovery = EncodeDiscoveryRequest(1, 2);
  for (const Bytes* message : {&goldenRequest, &discovery}) {
    for (std::size_t size = 0; size < message->size(); ++size) {
      const Decoded cut = DecodeMessage({message->data(), size}, &keys);
      EXPECT_NE(cut.failure, Failure::kNone) << "cut to " << size << " octets";
    }
  }
}

TEST(DecodeMessage, RefusesMalformedHeaders) {
  const Bytes discovery = EncodeDiscoveryRequest(2001, 42);
  struct Case {
    const char* name;
    std::size_t offset;  // into the discovery request above
    std::uint8_t octet;
  };
  const Case cases[] = {
      {"version 1", 4, 0x01},
      {"security model 2", 21, 0x02},
      {"privacy without authentication", 18, 0x06},
      {"a negative msgID", 9, 0x87},
      {"a scoped PDU that is an INTEGER", 40, 0x02},
      {"a PDU that is a SEQUENCE", 46, 0x30},
  };
  ASSERT_EQ(DecodeMessage(discovery, nullptr).failure, Failure::kNone);
  for (const auto& c : cases) {
    Bytes changed = discovery;
    changed[c.offset] = c.octet;
    EXPECT_EQ(DecodeMessage(changed, nullptr).failure, Failure::kMalformed) << c.name;
  }
}

TEST(EncodeMessage, RefusesFlagsTheKeysCannotServe) {
  const auto authOnly =
      Keys(User(SecurityLevel::kAuthNoPriv, AuthProtocol::kSha1, PrivProtocol::kNone));
  Message message;
  message.flags = flag::kAuth | flag::kPriv;
  Failure failure = Failure::kNone;
  EXPECT_FALSE(EncodeMessage(message, &authOnly, 0, &failure));
  EXPECT_EQ(failure, Failure::kUnexpectedSecurityLevel);
  message.flags = flag::kAuth;
  EXPECT_FALSE(EncodeMessage(message, nullptr, 0, &failure));
  message.flags = flag::kPriv;
  EXPECT_FALSE(EncodeMessage(message, &authOnly, 0, &failure));
  // Fields a decoder would refuse are not written either.
  message.flags = 0;
  message.engine.boots = -1;
  EXPECT_FALSE(EncodeMessage(message, nullptr, 0, &failure));
  EXPECT_EQ(failure, Failure::kMalformed);
  message.engine.boots = 0;
  message.userName = std::string(33, 'u');
  EXPECT_FALSE(EncodeMessage(message, nullptr, 0, &failure));
}

}  // namespace
}  // namespace upsprobe::v3
