// Every way a read fails has one name programs see and one sentence people
// read: the agent's error-status by RFC 3416's names, SNMPv3 Reports by the
// user-based security model's counters.
#include "engine/reason.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "snmp/ber.h"
#include "snmp/usm.h"
#include "snmp/v3.h"

namespace upsprobe {
namespace {

struct StatusCase {
  std::int64_t status;
  const char* name;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status << " " << c.name; }

class AgentErrorStatus : public ::testing::TestWithParam<StatusCase> {};

// A reply's error-status comes out under its RFC 3416 name, in JSON,
// --verbose and the exporter's reason label alike, and in the sentence.
TEST_P(AgentErrorStatus, IsNamedAsTheRfcNamesIt) {
  ber::Reply reply;
  reply.errorStatus = GetParam().status;
  reply.errorIndex = 1;
  const QueryResult result = ResultOfReply(reply);
  EXPECT_EQ(result.error, QueryError::kAgentError);
  EXPECT_EQ(QueryErrorName(result), GetParam().name);
  EXPECT_EQ(DescribeQueryError(result),
            std::string("the agent answered ") + GetParam().name + " (error-index 1)");
}

INSTANTIATE_TEST_SUITE_P(
    Rfc3416, AgentErrorStatus,
    ::testing::Values(StatusCase{1, "tooBig"}, StatusCase{2, "noSuchName"},
                      StatusCase{3, "badValue"}, StatusCase{4, "readOnly"}, StatusCase{5, "genErr"},
                      StatusCase{6, "noAccess"}, StatusCase{7, "wrongType"},
                      StatusCase{8, "wrongLength"}, StatusCase{9, "wrongEncoding"},
                      StatusCase{10, "wrongValue"}, StatusCase{11, "noCreation"},
                      StatusCase{12, "inconsistentValue"}, StatusCase{13, "resourceUnavailable"},
                      StatusCase{14, "commitFailed"}, StatusCase{15, "undoFailed"},
                      StatusCase{16, "authorizationError"}, StatusCase{17, "notWritable"},
                      StatusCase{18, "inconsistentName"},
                      // Beyond the RFC: the number, never a made-up word.
                      StatusCase{19, "error-status-19"}, StatusCase{-1, "error-status--1"}),
    [](const auto& param) {
      std::string name = param.param.name;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// A Report's counter OID, as it comes off the wire, to the reason's name.
TEST(Reports, EachCounterHasItsName) {
  const struct {
    v3::ReportReason reason;
    const char* name;
  } cases[] = {
      {v3::ReportReason::kUnsupportedSecLevel, "unsupportedSecLevel"},
      {v3::ReportReason::kNotInTimeWindow, "notInTimeWindow"},
      {v3::ReportReason::kUnknownUserName, "unknownUserName"},
      {v3::ReportReason::kUnknownEngineId, "unknownEngineID"},
      {v3::ReportReason::kWrongDigest, "wrongDigest"},
      {v3::ReportReason::kDecryptionError, "decryptionError"},
  };
  for (const auto& c : cases) {
    const char* oid = v3::ReportOid(c.reason);
    ASSERT_NE(oid, nullptr) << c.name;
    EXPECT_EQ(QueryErrorName(Failed(ReasonOfReport(v3::ReasonOfReportOid(oid)))), c.name);
  }
  EXPECT_EQ(QueryErrorName(Failed(ReasonOfReport(v3::ReasonOfReportOid("1.3.6.1.2.1.1.5.0")))),
            "report");
}

// A reply that could not be taken, and keys that could not be made, have
// names of their own.
TEST(Reasons, MessageAndKeyFailuresAreNamed) {
  const struct {
    QueryError error;
    const char* name;
  } cases[] = {
      {ReasonOfMessageFailure(usm::Failure::kWrongDigest), "wrong-digest"},
      {ReasonOfMessageFailure(usm::Failure::kDecryptionFailed), "decryption-failed"},
      {ReasonOfMessageFailure(usm::Failure::kUnexpectedSecurityLevel), "unexpected-security-level"},
      {ReasonOfMessageFailure(usm::Failure::kWrongUser), "wrong-user"},
      {ReasonOfMessageFailure(usm::Failure::kWrongEngine), "wrong-engine"},
      {ReasonOfMessageFailure(usm::Failure::kMalformed), "malformed-reply"},
      {ReasonOfKeyFailure(usm::KeyFailure::kCipherUnavailable), "keys-unavailable"},
      {ReasonOfKeyFailure(usm::KeyFailure::kPassphraseTooShort), "keys-unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryErrorName(Failed(c.error)), c.name);
}

// Names are what programs match on: each is one reason's alone, and every
// reason but success has a name and a sentence.
TEST(Reasons, EveryNameIsOneReasonsAlone) {
  std::set<std::string_view> names;
  for (const ReasonRow& row : kReasons) {
    if (row.error == QueryError::kNone) continue;
    EXPECT_FALSE(row.name.empty()) << row.sentence;
    EXPECT_FALSE(row.sentence.empty()) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " names two reasons";
    EXPECT_EQ(row.name.find_first_of(" \n\"\\"), std::string_view::npos) << row.name;
  }
}

}  // namespace
}  // namespace upsprobe
