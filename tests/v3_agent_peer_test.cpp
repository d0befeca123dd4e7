// Our SNMPv3 codec and engine against every agent a test can start here,
// each serving one user (SHA and AES at authPriv): Net-SNMP's snmpd,
// snmpsim serving a recording, the npm net-snmp package's agent
// (tests/peers/net-snmp/agent.js) and our own upsprobe-sim. What the codec
// and the engine read is what Net-SNMP's snmpget reads from the same agent,
// and what is wrong with a request comes out named, as far as each agent
// tells. An agent that cannot run here is skipped, saying why.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "engine/engine.h"
#include "helpers/agents.h"
#include "helpers/snmpd.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_peer.h"
#include "helpers/v3_users.h"
#include "sim/known_ups.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::ShaAesUser;

// What an agent does with one request that is wrong.
struct Outcome {
  bool answered;  // false: silence once discovery was answered
  // When answered: what the codec finds in the answer.
  usm::Failure failure;
  v3::ReportReason report;
  const char* snmpget;  // what snmpget says, in its words
};

struct AgentRow {
  const char* name;
  // Why it cannot run here, or the empty text.
  std::function<std::string()> missing;
  // It serving `user`.
  std::function<std::unique_ptr<testing::Agent>(const Credentials& user)> start;
  // Whether it serves the known UPS; upsprobe-sim's values drift from one
  // request to the next, only its name stays.
  bool servesKnownUps;
  Outcome unknownUserNoAuth;    // a user it does not know, at noAuthNoPriv
  Outcome unknownUserAuthPriv;  // the same at authPriv
  Outcome wrongAuthNoPriv;      // its user with a wrong auth passphrase, at authNoPriv
  Outcome wrongAuthPriv;        // the same at authPriv
  Outcome wrongPriv;            // its user with a wrong priv passphrase
};

void PrintTo(const AgentRow& row, std::ostream* out) { *out << row.name; }

std::string NeedsSnmpget() {
  return testing::Installed("snmpget") ? "" : "snmpget is not installed (package snmp)";
}

const AgentRow kAgents[] = {
    {"Snmpd",
     [] {
       return testing::NetSnmpAvailable() ? ""
                                          : "snmpd or snmpget is not installed (packages snmpd, "
                                            "snmp)";
     },
     [](const Credentials& user) {
       return std::make_unique<testing::Snmpd>(KnownUpsObjects(), std::vector<Credentials>{user});
     },
     true,
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {true, usm::Failure::kNone, v3::ReportReason::kWrongDigest, "Authentication failure"},
     {true, usm::Failure::kNone, v3::ReportReason::kWrongDigest, "Authentication failure"},
     // A wrong privacy key decrypts to octets that are no scoped PDU: the
     // agent counts a parse error and stays silent.
     {false, usm::Failure::kNone, v3::ReportReason::kNone, "Timeout"}},
    // pysnmp sends a Report of an unknown user only where it can read the
    // request's PDU (at noAuthNoPriv), and answers a wrong digest with a
    // Report authenticated with the user's real keys, which the codec
    // finds as a wrong digest, as snmpget does ("Authentication failed").
    {"Snmpsim",
     [] {
       return testing::SnmpsimAvailable() && testing::Installed("snmpget")
                  ? ""
                  : "snmpsimd or snmpget is not installed (packages snmpsim, snmp)";
     },
     [](const Credentials& user) {
       return std::make_unique<testing::Snmpsim>(KnownUpsObjects(), user);
     },
     true,
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {false, usm::Failure::kNone, v3::ReportReason::kNone, "Timeout"},
     {true, usm::Failure::kWrongDigest, v3::ReportReason::kNone, "Authentication failed"},
     {true, usm::Failure::kWrongDigest, v3::ReportReason::kNone, "Authentication failed"},
     {false, usm::Failure::kNone, v3::ReportReason::kNone, "Timeout"}},
    // An unknown user gets a Report; a wrong digest a Report at authNoPriv
    // but silence at authPriv (the agent only logs it).
    {"NodeNetSnmp",
     [] {
       return testing::NodeNetSnmpAvailable(NET_SNMP_MODULES) && testing::Installed("snmpget")
                  ? ""
                  : "node, snmpget or the net-snmp package is missing: docs/testing.md says how to "
                    "put it in build/peers/net-snmp";
     },
     [](const Credentials& user) {
       return std::make_unique<testing::NodeNetSnmpAgent>(NET_SNMP_PEER_DIR, NET_SNMP_MODULES,
                                                          KnownUpsObjects(), user);
     },
     true,
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {true, usm::Failure::kNone, v3::ReportReason::kWrongDigest, "Authentication failure"},
     {false, usm::Failure::kNone, v3::ReportReason::kNone, "Timeout"},
     {false, usm::Failure::kNone, v3::ReportReason::kNone, "Timeout"}},
    {"UpsprobeSim",
     NeedsSnmpget,
     [](const Credentials& user) { return testing::StartV3Sim(UPSPROBE_SIM, user); },
     false,
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {true, usm::Failure::kNone, v3::ReportReason::kUnknownUserName, "Unknown user name"},
     {true, usm::Failure::kNone, v3::ReportReason::kWrongDigest, "Authentication failure"},
     {true, usm::Failure::kNone, v3::ReportReason::kWrongDigest, "Authentication failure"},
     {true, usm::Failure::kNone, v3::ReportReason::kDecryptionError, "Decryption error"}},
};

std::vector<std::string> KnownOids() {
  std::vector<std::string> oids;
  for (const auto& [oid, value] : KnownUpsObjects()) oids.push_back(oid);
  return oids;
}

class V3AgentPeer : public ::testing::TestWithParam<AgentRow> {
 protected:
  void SetUp() override {
    const std::string missing = GetParam().missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    agent_ = GetParam().start(ShaAesUser());
    ASSERT_TRUE(agent_->running()) << agent_->why();
  }

  // `read`, one value by OID as a reader of this agent gives it, against
  // what snmpget read: the same, and for the known UPS its known values.
  // upsprobe-sim's values drift, so there only its name is compared; the
  // others must merely be there.
  void ExpectSnmpgetsValues(const std::map<std::string, std::string>& read,
                            const std::map<std::string, std::string>& netSnmp) const {
    for (const auto& [oid, value] : KnownUpsObjects()) {
      ASSERT_TRUE(netSnmp.count(oid)) << oid;
      ASSERT_TRUE(read.count(oid)) << oid;
      if (GetParam().servesKnownUps || oid == Reading(ReadingId::SysName).oid) {
        EXPECT_EQ(read.at(oid), netSnmp.at(oid)) << oid;
      } else {
        EXPECT_FALSE(read.at(oid).empty()) << oid;
        EXPECT_FALSE(netSnmp.at(oid).empty()) << oid;
      }
      if (GetParam().servesKnownUps) {
        EXPECT_EQ(read.at(oid), ber::ValueText(value.type, value.contents)) << oid;
      }
    }
  }

  std::unique_ptr<testing::Agent> agent_;
  const testing::TempDir home_;  // snmpget's own files
};

TEST_P(V3AgentPeer, CodecReadsWhatSnmpgetReads) {
  std::string error;
  const auto netSnmp =
      testing::NetSnmpGetV3(home_, agent_->port(), ShaAesUser(), KnownOids(), &error);
  ASSERT_TRUE(netSnmp) << error;
  const testing::V3Read read = testing::ReadV3(agent_->port(), ShaAesUser(), KnownOids());
  ASSERT_TRUE(read.discovery) << "no answer to discovery";
  EXPECT_EQ(read.discovery->report, v3::ReportReason::kUnknownEngineId);
  ASSERT_TRUE(read.answered);
  ASSERT_EQ(read.failure, usm::Failure::kNone) << usm::FailureText(read.failure);
  std::map<std::string, std::string> values;
  for (const auto& [oid, value] : read.values) {
    ASSERT_TRUE(value) << oid;
    values[oid] = *value;
  }
  ExpectSnmpgetsValues(values, *netSnmp);
}

TEST_P(V3AgentPeer, EngineReadsWhatSnmpgetReads) {
  std::string error;
  const auto netSnmp =
      testing::NetSnmpGetV3(home_, agent_->port(), ShaAesUser(), KnownOids(), &error);
  ASSERT_TRUE(netSnmp) << error;
  EngineOptions options;
  options.port = agent_->port();
  options.timeout = 3s;
  SNMPEngine engine(options);
  HostGets gets;
  ::inet_pton(AF_INET, "127.0.0.1", &gets.address.bytes);
  gets.oids = KnownOids();
  gets.security = MakeSecurity(ShaAesUser());
  ASSERT_TRUE(gets.security);
  HostAnswers answers;
  engine.Add(std::move(gets), [&answers](HostAnswers done) { answers = std::move(done); });
  engine.Run();
  ASSERT_EQ(answers.results.size(), KnownOids().size());
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < KnownOids().size(); ++i) {
    const QueryResult& result = answers.results[i];
    EXPECT_TRUE(result.ok()) << KnownOids()[i] << ": " << DescribeQueryError(result);
    values[KnownOids()[i]] = result.value;
  }
  ExpectSnmpgetsValues(values, *netSnmp);
}

// Each wrong request as the codec finds its answer, and as snmpget does.
TEST_P(V3AgentPeer, WhatIsWrongComesOutNamed) {
  const AgentRow& agent = GetParam();
  auto unknownNoAuth = ShaAesUser();
  unknownNoAuth.username = "stranger";
  unknownNoAuth.securityLevel = SecurityLevel::kNoAuthNoPriv;
  auto unknownAuthPriv = ShaAesUser();
  unknownAuthPriv.username = "stranger";
  auto wrongAuthPriv = ShaAesUser();
  wrongAuthPriv.authPassword = "not the auth passphrase";
  auto wrongAuthNoPriv = wrongAuthPriv;
  wrongAuthNoPriv.securityLevel = SecurityLevel::kAuthNoPriv;
  auto wrongPriv = ShaAesUser();
  wrongPriv.privPassword = "not the priv passphrase";
  struct Case {
    const char* what;
    const Credentials& user;
    const Outcome& outcome;
  };
  const Case cases[] = {
      {"unknown user at noAuthNoPriv", unknownNoAuth, agent.unknownUserNoAuth},
      {"unknown user at authPriv", unknownAuthPriv, agent.unknownUserAuthPriv},
      {"wrong auth passphrase at authNoPriv", wrongAuthNoPriv, agent.wrongAuthNoPriv},
      {"wrong auth passphrase at authPriv", wrongAuthPriv, agent.wrongAuthPriv},
      {"wrong priv passphrase", wrongPriv, agent.wrongPriv},
  };
  const std::string oid = KnownOids()[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::V3Read read = testing::ReadV3(agent_->port(), c.user, {oid});
    ASSERT_TRUE(read.discovery) << "no answer to discovery";
    EXPECT_EQ(read.answered, c.outcome.answered);
    if (read.answered) {
      EXPECT_EQ(read.failure, c.outcome.failure) << usm::FailureText(read.failure);
      EXPECT_EQ(read.report, c.outcome.report) << v3::ReportReasonText(read.report);
      EXPECT_EQ(read.values.at(oid), std::nullopt);
    }
    std::string error;
    EXPECT_FALSE(testing::NetSnmpGetV3(home_, agent_->port(), c.user, {oid}, &error));
    EXPECT_NE(error.find(c.outcome.snmpget), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, V3AgentPeer, ::testing::ValuesIn(kAgents),
                         [](const ::testing::TestParamInfo<AgentRow>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace upsprobe
