// The engine over SNMPv2c and SNMPv3 against Debian's Net-SNMP agent: what
// it reads equals what it reads over SNMPv1 and what snmpget -v3 reads, for
// users of every hash and cipher; every Report the agent sends becomes a
// reason that names it; a fleet mixes versions; a user's keys are
// stretched once however many hosts share them.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "helpers/snmpd.h"
#include "helpers/snmpd_suite.h"
#include "helpers/v3_users.h"
#include "sim/known_ups.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::Snmpd;

const char* const kMissing = "1.3.6.1.3.1.9.0";  // served by no one
// The loopback interface's octets in: a Counter64 snmpd keeps itself.
const char* const kLoopbackInOctets = "1.3.6.1.2.1.31.1.1.1.6.1";

const char* AuthName(AuthProtocol protocol) {
  static const char* const names[] = {"none",   "md5",    "sha1",  "sha224",
                                      "sha256", "sha384", "sha512"};
  return names[static_cast<int>(protocol)];
}

// A user named for its protocols ("sha256aes", "md5", "noauth"), with
// passphrases of its own.
Credentials User(SecurityLevel level, AuthProtocol auth, PrivProtocol priv) {
  const std::string name =
      level == SecurityLevel::kNoAuthNoPriv
          ? std::string("noauth")
          : std::string(AuthName(auth)) + (priv == PrivProtocol::kDes      ? "des"
                                           : priv == PrivProtocol::kAes128 ? "aes"
                                                                           : "");
  return testing::V3User(name, level, auth, priv, "auth passphrase " + name,
                         "priv passphrase " + name);
}

// A user of every hash with no cipher, DES and AES, and one without
// authentication.
const std::vector<Credentials>& Users() {
  static const std::vector<Credentials> users = [] {
    std::vector<Credentials> all = {
        User(SecurityLevel::kNoAuthNoPriv, AuthProtocol::kNone, PrivProtocol::kNone)};
    for (const AuthProtocol auth :
         {AuthProtocol::kMd5, AuthProtocol::kSha1, AuthProtocol::kSha224, AuthProtocol::kSha256,
          AuthProtocol::kSha384, AuthProtocol::kSha512}) {
      all.push_back(User(SecurityLevel::kAuthNoPriv, auth, PrivProtocol::kNone));
      all.push_back(User(SecurityLevel::kAuthPriv, auth, PrivProtocol::kDes));
      all.push_back(User(SecurityLevel::kAuthPriv, auth, PrivProtocol::kAes128));
    }
    return all;
  }();
  return users;
}

std::vector<std::string> ReadingOids() {
  std::vector<std::string> oids;
  for (const ReadingRow& row : kReadings) oids.emplace_back(row.oid);
  return oids;
}

std::shared_ptr<const SnmpSecurity> Community(SnmpVersion version, const char* community) {
  Credentials credentials;
  credentials.version = version;
  credentials.community = community;
  return MakeSecurity(credentials);
}

class EngineSnmpdPeer : public testing::SnmpdSuite<EngineSnmpdPeer> {
 public:
  static std::unique_ptr<Snmpd> StartAgent() {
    return std::make_unique<Snmpd>(KnownUpsObjects(), Users());
  }

 protected:
  // Each host's answers, in order, all read through one engine.
  static std::vector<HostAnswers> Read(
      const std::vector<std::shared_ptr<const SnmpSecurity>>& securities,
      const std::vector<std::string>& oids, std::chrono::milliseconds timeout = 3s) {
    EngineOptions options;
    options.port = agent_->port();
    options.timeout = timeout;
    SNMPEngine engine(options);
    std::vector<HostAnswers> answers(securities.size());
    for (std::size_t i = 0; i < securities.size(); ++i) {
      HostGets gets;
      ::inet_pton(AF_INET, agent_->address().c_str(), &gets.address.bytes);
      gets.community = kCommunity;
      gets.oids = oids;
      gets.security = securities[i];
      engine.Add(std::move(gets),
                 [&answers, i](HostAnswers done) { answers[i] = std::move(done); });
    }
    engine.Run();
    return answers;
  }

  // The keys of `user`; nothing when this OpenSSL cannot make them (DES
  // without the legacy provider).
  static std::shared_ptr<const SnmpSecurity> Security(const Credentials& user) {
    usm::KeyFailure failure = usm::KeyFailure::kNone;
    auto security = MakeSecurity(user, &failure);
    if (!security) {
      EXPECT_EQ(failure, usm::KeyFailure::kCipherUnavailable) << user.username;
    }
    return security;
  }

  // Each OID's value as snmpget -v3 reads it as `user`, in quick form.
  static std::vector<std::string> SnmpgetV3(const Credentials& user,
                                            const std::vector<std::string>& oids) {
    std::vector<std::string> args = testing::SnmpgetV3Options(user);
    args.insert(args.end(), {"-t", "5", "-On", "-Oqvt",
                             agent_->address() + ":" + std::to_string(agent_->port())});
    for (const std::string& oid : oids) args.push_back("." + oid);
    const testing::TempDir home;
    const auto result = testing::RunSnmpget(home, args);
    EXPECT_TRUE(result.ok()) << user.username << ": " << result.err;
    std::vector<std::string> values;
    std::string line;
    for (const char c : result.out) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
        line = line.substr(1, line.size() - 2);
      }
      values.push_back(line);
      line.clear();
    }
    return values;
  }
};

// One fleet of every version and every user: each reads what SNMPv1 reads
// from the same agent, and what snmpget reads as the same user.
TEST_F(EngineSnmpdPeer, AFleetOfEveryVersionAndUserReadsTheSameValues) {
  const std::vector<std::string> oids = ReadingOids();
  std::vector<std::shared_ptr<const SnmpSecurity>> securities = {
      nullptr, Community(SnmpVersion::kV2c, kCommunity)};
  std::vector<const Credentials*> users = {nullptr, nullptr};
  for (const Credentials& user : Users()) {
    if (auto security = Security(user)) {
      securities.push_back(std::move(security));
      users.push_back(&user);
    }
  }
  ASSERT_GE(securities.size(), 2 + 13u);  // at least every user without DES
  const std::vector<HostAnswers> answers = Read(securities, oids);
  const HostAnswers& v1 = answers[0];
  for (std::size_t get = 0; get < oids.size(); ++get) {
    ASSERT_TRUE(v1.results[get].ok()) << oids[get] << ": " << DescribeQueryError(v1.results[get]);
  }
  for (std::size_t host = 1; host < answers.size(); ++host) {
    const std::string name = users[host] != nullptr ? users[host]->username : "v2c";
    SCOPED_TRACE(name);
    std::vector<std::string> values;
    for (std::size_t get = 0; get < oids.size(); ++get) {
      const QueryResult& result = answers[host].results.at(get);
      EXPECT_TRUE(result.ok()) << oids[get] << ": " << DescribeQueryError(result);
      EXPECT_EQ(result.value, v1.results[get].value) << oids[get];
      EXPECT_EQ(result.type, v1.results[get].type) << oids[get];
      values.push_back(result.value);
    }
    if (users[host] != nullptr) {
      EXPECT_EQ(values, SnmpgetV3(*users[host], oids));
    }
  }
}

TEST_F(EngineSnmpdPeer, V2cNamesExceptionsAndReadsCounter64) {
  const auto answers = Read({Community(SnmpVersion::kV2c, kCommunity)},
                            {kMissing, kLoopbackInOctets, kReadings[0].oid});
  const auto& results = answers.at(0).results;
  EXPECT_EQ(results.at(0).error, QueryError::kNoSuchObject);
  EXPECT_EQ(QueryErrorName(results[0]), "noSuchObject");
  EXPECT_EQ(DescribeQueryError(results[0]), "the agent has no such object");
  ASSERT_TRUE(results.at(1).ok()) << DescribeQueryError(results[1]);
  EXPECT_EQ(results[1].type, ber::tag::kCounter64);
  EXPECT_FALSE(results[1].value.empty());
  EXPECT_EQ(results[1].value.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(results.at(2).ok());
  // A community the agent does not know: silence.
  const auto wrong = Read({Community(SnmpVersion::kV2c, "public")}, {kReadings[0].oid}, 300ms);
  EXPECT_EQ(wrong.at(0).results.at(0).error, QueryError::kTimeout);
}

// Each Report the agent sends for a wrong user, passphrase or level becomes
// the reason of every object, named and described; a wrong privacy
// passphrase gets silence, and the timeout says it may be that.
TEST_F(EngineSnmpdPeer, EveryWrongUserPassphraseAndLevelIsNamed) {
  const Credentials& sha256aes = Users()[12];
  ASSERT_EQ(sha256aes.username, "sha256aes");
  const Credentials& sha1 = Users()[4];
  ASSERT_EQ(sha1.username, "sha1");
  auto unknown = sha256aes;
  unknown.username = "nobody";
  auto wrongAuth = sha256aes;
  wrongAuth.authPassword = "not the auth passphrase";
  auto wrongPriv = sha256aes;
  wrongPriv.privPassword = "not the priv passphrase";
  auto aboveItsLevel = sha1;  // an authNoPriv user asking with privacy
  aboveItsLevel.securityLevel = SecurityLevel::kAuthPriv;
  aboveItsLevel.privProtocol = PrivProtocol::kAes128;

  struct Case {
    const char* what;
    const Credentials& user;
    QueryError error;
    const char* name;
    const char* description;
  };
  const Case cases[] = {
      {"unknown user", unknown, QueryError::kUnknownUserName, "unknownUserName",
       "the agent does not know the user"},
      {"wrong auth passphrase", wrongAuth, QueryError::kWrongDigest, "wrongDigest",
       "the agent's digest check failed: a wrong authentication passphrase or protocol?"},
      {"above the user's level", aboveItsLevel, QueryError::kUnsupportedSecLevel,
       "unsupportedSecLevel", "the agent does not allow the user this security level"},
      {"wrong priv passphrase", wrongPriv, QueryError::kTimeout, "timeout",
       "no reply within the timeout (with SNMPv3 privacy, also what a wrong privacy passphrase "
       "gets)"},
  };
  std::vector<std::shared_ptr<const SnmpSecurity>> securities;
  for (const Case& c : cases) securities.push_back(Security(c.user));
  const auto answers = Read(securities, ReadingOids(), 500ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (const QueryResult& result : answers.at(i).results) {
      EXPECT_EQ(result.error, c.error) << c.what << ": " << DescribeQueryError(result);
      EXPECT_EQ(QueryErrorName(result), c.name) << c.what;
      EXPECT_EQ(DescribeQueryError(result), c.description) << c.what;
    }
  }
}

// The costly stretch is made when the credentials become a security, once
// (the engine takes master keys, never a passphrase): twenty hosts of that
// user read with the one security.
TEST_F(EngineSnmpdPeer, TwentyHostsOfOneUserShareItsKeys) {
  const Credentials& user = Users()[3];  // md5aes: auth and privacy keys
  ASSERT_EQ(user.username, "md5aes");
  const auto security = MakeSecurity(user);
  ASSERT_TRUE(security);
  const std::vector<std::shared_ptr<const SnmpSecurity>> fleet(20, security);
  for (const auto& answers : Read(fleet, {kReadings[0].oid})) {
    EXPECT_TRUE(answers.results.at(0).ok()) << DescribeQueryError(answers.results[0]);
  }
}

}  // namespace
}  // namespace upsprobe
