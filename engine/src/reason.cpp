/*
 * Turns what the SNMP layers report into one QueryError held in a QueryResult, and turns a
 * QueryResult back into words. A parsed reply, a report's reason, a failed check of a received
 * message and a failed key localisation each map to their own errors, so the answer shows whether
 * the agent, the security exchange or the reply itself went wrong. Names and sentences come from
 * ReasonOf, except an agent's error-status, which ber names.
 */
#include "engine/reason.h"

#include <cstring>

#include "engine/query.h"
#include "snmp/ber.h"
#include "snmp/usm.h"
#include "snmp/v3.h"

namespace upsprobe {

// Only error and systemError are set; systemError matters just for kSocketError, where
// DescribeQueryError hands it to strerror.
QueryResult Failed(QueryError error, int systemError) {
  QueryResult result;
  result.error = error;
  result.systemError = systemError;
  return result;
}

// The three exceptions, or the noSuchName error-status, which is how an SNMPv1 agent says the
// same.
bool AgentLacksObject(const QueryResult& result) {
  return result.error == QueryError::kNoSuchObject || result.error == QueryError::kNoSuchInstance ||
         result.error == QueryError::kEndOfMibView ||
         (result.error == QueryError::kAgentError &&
          result.errorStatus == ber::error_status::kNoSuchName);
}

// Checked in order: a malformed reply, then the agent's error-status, which outranks any
// exception, then the exception; a well-formed reply without a value gives an empty string with
// the reply's type.
QueryResult ResultOfReply(const ber::Reply& reply) {
  if (reply.malformed) return Failed(QueryError::kMalformedReply);
  if (reply.errorStatus != ber::error_status::kNoError) {
    QueryResult result = Failed(QueryError::kAgentError);
    result.errorStatus = reply.errorStatus;
    result.errorIndex = reply.errorIndex;
    return result;
  }
  switch (reply.exception) {
    case ber::tag::kNoSuchObject:
      return Failed(QueryError::kNoSuchObject);
    case ber::tag::kNoSuchInstance:
      return Failed(QueryError::kNoSuchInstance);
    case ber::tag::kEndOfMibView:
      return Failed(QueryError::kEndOfMibView);
    default:
      break;
  }
  QueryResult result;
  result.value = reply.value.value_or(std::string());
  result.type = reply.type;
  return result;
}

// A report whose reason is kOther or kNone becomes kOtherReport.
QueryError ReasonOfReport(v3::ReportReason report) {
  switch (report) {
    case v3::ReportReason::kUnsupportedSecLevel:
      return QueryError::kUnsupportedSecLevel;
    case v3::ReportReason::kNotInTimeWindow:
      return QueryError::kNotInTimeWindow;
    case v3::ReportReason::kUnknownUserName:
      return QueryError::kUnknownUserName;
    case v3::ReportReason::kUnknownEngineId:
      return QueryError::kUnknownEngineId;
    case v3::ReportReason::kWrongDigest:
      return QueryError::kWrongDigest;
    case v3::ReportReason::kDecryptionError:
      return QueryError::kDecryptionError;
    case v3::ReportReason::kNone:
    case v3::ReportReason::kOther:
      break;
  }
  return QueryError::kOtherReport;
}

// A crypto error while checking the reply counts as keys unavailable; kMalformed and kNone both
// fall to kMalformedReply.
QueryError ReasonOfMessageFailure(usm::Failure failure) {
  switch (failure) {
    case usm::Failure::kWrongDigest:
      return QueryError::kReplyWrongDigest;
    case usm::Failure::kDecryptionFailed:
      return QueryError::kReplyDecryptionFailed;
    case usm::Failure::kUnexpectedSecurityLevel:
      return QueryError::kReplySecurityLevel;
    case usm::Failure::kWrongUser:
      return QueryError::kReplyWrongUser;
    case usm::Failure::kWrongEngine:
      return QueryError::kReplyWrongEngine;
    case usm::Failure::kCryptoError:
      return QueryError::kKeysUnavailable;
    case usm::Failure::kNone:
    case usm::Failure::kMalformed:
      break;
  }
  return QueryError::kMalformedReply;
}

QueryError ReasonOfKeyFailure(usm::KeyFailure failure) {
  return failure == usm::KeyFailure::kNone ? QueryError::kNone : QueryError::kKeysUnavailable;
}

// An agent error is named by its error-status, so failures are counted per status rather than
// under one name.
std::string QueryErrorName(const QueryResult& result) {
  if (result.error == QueryError::kAgentError) return ber::error_status::Name(result.errorStatus);
  return std::string(ReasonOf(result.error).name);
}

// E.g. an agent error with error-index 2 reads as the sentence, a space, the status's name and
// "(error-index 2)".
std::string DescribeQueryError(const QueryResult& result) {
  std::string sentence(ReasonOf(result.error).sentence);
  switch (result.error) {
    case QueryError::kTimeout:
      if (result.privacy) {
        sentence += " (with SNMPv3 privacy, also what a wrong privacy passphrase gets)";
      }
      break;
    case QueryError::kAgentError:
      sentence +=
          " " + QueryErrorName(result) + " (error-index " + std::to_string(result.errorIndex) + ")";
      break;
    case QueryError::kReplyTooLong:
      sentence += " (" + std::to_string(kSNMPReceiveBufferSize) + " octets)";
      break;
    case QueryError::kSocketError:
      sentence += std::string(": ") + std::strerror(result.systemError);
      break;
    default:
      break;
  }
  return sentence;
}

}  // namespace upsprobe
