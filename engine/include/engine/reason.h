// Why a read gave no value: one row per reason, with the name programs see
// (JSON, --verbose, the exporter's reason label) and the sentence people
// read. Adding a reason means one enum value and its row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace upsprobe {

namespace ber {
struct Reply;
}
namespace v3 {
enum class ReportReason;
}
namespace usm {
enum class Failure;
enum class KeyFailure;
}  // namespace usm

enum class QueryError {
  kNone,
  kHostNotResolvable,  // the host text names no address
  kLookupTimeout,      // the host name's lookup took longer than the timeout
  kTimeout,            // no reply within the timeout
  kPortUnreachable,    // the host said nothing listens on the port
  kAgentError,         // the agent answered with a non-zero error-status
  kMalformedReply,     // the reply is empty or cannot be read
  kReplyTooLong,       // the reply does not fit the receive buffer
  kSocketError,        // the system refused a socket operation
  // SNMPv2c and SNMPv3: the agent has no value for the object.
  kNoSuchObject,    // no such object
  kNoSuchInstance,  // the object, but not this instance
  kEndOfMibView,    // beyond the agent's objects
  // SNMPv3: the agent's Report of why it did not answer.
  kUnsupportedSecLevel,  // the user may not use the level asked
  kNotInTimeWindow,      // the request's engine time is off, also after a second try
  kUnknownUserName,      // the agent does not know the user
  kUnknownEngineId,      // the agent's engine is not the one asked, also after rediscovery
  kWrongDigest,          // the agent's digest check failed
  kDecryptionError,      // the agent could not decrypt the request
  kOtherReport,          // a Report of another reason
  // SNMPv3: a reply the reader could not take.
  kReplyWrongDigest,       // its digest is not the one the keys give
  kReplyDecryptionFailed,  // it did not decrypt to a scoped PDU
  kReplySecurityLevel,     // at another security level than asked
  kReplyWrongUser,         // for another user
  kReplyWrongEngine,       // from another engine than the keys', also after rediscovery
  kKeysUnavailable,        // the user's keys or cipher could not be made
  // A value answered that is no value of the object.
  kNullValue,    // NULL, as some cards send for a line they lack
  kNotANumber,   // text, or another type, where a number belongs
  kImplausible,  // a number no UPS means, such as -273 degrees
  // A reading as a whole.
  kNotRead,    // the reading stopped before it asked the object
  kNoRunTime,  // every object answered, but the run time is no number of TimeTicks
};

struct ReasonRow {
  QueryError error;
  std::string_view name;      // for programs; an agent error says its error-status instead
  std::string_view sentence;  // for people
};

inline constexpr std::array kReasons = {
    ReasonRow{QueryError::kNone, "", ""},
    ReasonRow{QueryError::kHostNotResolvable, "host-not-resolvable", "host not resolvable"},
    ReasonRow{QueryError::kLookupTimeout, "lookup-timeout",
              "no address for the host name within the timeout"},
    ReasonRow{QueryError::kTimeout, "timeout", "no reply within the timeout"},
    ReasonRow{QueryError::kPortUnreachable, "port-unreachable", "port unreachable"},
    ReasonRow{QueryError::kAgentError, "error-status", "the agent answered"},
    ReasonRow{QueryError::kMalformedReply, "malformed-reply", "malformed reply"},
    ReasonRow{QueryError::kReplyTooLong, "reply-too-long", "reply longer than the receive buffer"},
    ReasonRow{QueryError::kSocketError, "socket-error", "socket error"},
    ReasonRow{QueryError::kNoSuchObject, "noSuchObject", "the agent has no such object"},
    ReasonRow{QueryError::kNoSuchInstance, "noSuchInstance",
              "the agent has the object but not this instance"},
    ReasonRow{QueryError::kEndOfMibView, "endOfMibView", "beyond the agent's objects"},
    // The names of the user-based security model's Report counters.
    ReasonRow{QueryError::kUnsupportedSecLevel, "unsupportedSecLevel",
              "the agent does not allow the user this security level"},
    ReasonRow{QueryError::kNotInTimeWindow, "notInTimeWindow",
              "the agent's clock and the request's disagree, also after a second try"},
    ReasonRow{QueryError::kUnknownUserName, "unknownUserName", "the agent does not know the user"},
    ReasonRow{QueryError::kUnknownEngineId, "unknownEngineID",
              "the agent's engine is not the one asked, also after asking it again"},
    ReasonRow{QueryError::kWrongDigest, "wrongDigest",
              "the agent's digest check failed: a wrong authentication passphrase or protocol?"},
    ReasonRow{QueryError::kDecryptionError, "decryptionError",
              "the agent could not decrypt the request: a wrong privacy protocol?"},
    ReasonRow{QueryError::kOtherReport, "report", "the agent sent a Report instead of a reply"},
    ReasonRow{QueryError::kReplyWrongDigest, "wrong-digest",
              "the reply's digest is wrong: a wrong authentication passphrase?"},
    ReasonRow{QueryError::kReplyDecryptionFailed, "decryption-failed",
              "the reply did not decrypt: a wrong privacy passphrase?"},
    ReasonRow{QueryError::kReplySecurityLevel, "unexpected-security-level",
              "the reply came at another security level than asked"},
    ReasonRow{QueryError::kReplyWrongUser, "wrong-user", "the reply is for another user"},
    ReasonRow{QueryError::kReplyWrongEngine, "wrong-engine",
              "the reply came from another engine than the one asked"},
    ReasonRow{QueryError::kKeysUnavailable, "keys-unavailable",
              "the user's keys or cipher could not be made (DES needs OpenSSL's legacy provider)"},
    ReasonRow{QueryError::kNullValue, "null-value", "the agent sent NULL, no value"},
    ReasonRow{QueryError::kNotANumber, "not-a-number", "the agent sent no number"},
    ReasonRow{QueryError::kImplausible, "implausible-value", "a number no UPS means"},
    ReasonRow{QueryError::kNotRead, "not-read", "not read"},
    ReasonRow{QueryError::kNoRunTime, "no-run-time", "not a number of TimeTicks"},
};

namespace detail {
constexpr bool EveryReasonHasItsRow() {
  for (std::size_t i = 0; i < kReasons.size(); ++i) {
    if (static_cast<std::size_t>(kReasons[i].error) != i) return false;
  }
  return kReasons.back().error == QueryError::kNoRunTime;
}
}  // namespace detail
static_assert(detail::EveryReasonHasItsRow(), "one row per reason, in enum order, the last last");

constexpr const ReasonRow& ReasonOf(QueryError error) {
  return kReasons[static_cast<std::size_t>(error)];
}

// One query's outcome: the value text, or why there is none.
struct QueryResult {
  std::string value;
  // The value's BER identifier octet (ber::tag::kGauge32, ...), which tells
  // a number from text that looks like one; 0 without a value.
  std::uint8_t type = 0;
  QueryError error = QueryError::kNone;
  std::int64_t errorStatus = 0;  // with kAgentError
  std::int64_t errorIndex = 0;   // with kAgentError
  int systemError = 0;           // errno, with kSocketError
  // The request was encrypted (SNMPv3 authPriv): a timeout may then also
  // be a wrong privacy passphrase, which agents answer with silence.
  bool privacy = false;

  bool ok() const { return error == QueryError::kNone; }
};

// Whether the agent said it has no such object (SNMPv1's noSuchName, or an
// SNMPv2 exception): a card without it, rather than a failure to read it.
bool AgentLacksObject(const QueryResult& result);

// A result that failed for `error`.
QueryResult Failed(QueryError error, int systemError = 0);

// What a reply says about its object, in any version: the value and its
// type, or the agent's error-status, a v2 exception, or that it is
// malformed.
QueryResult ResultOfReply(const ber::Reply& reply);

// The reason of an agent's Report, of a message that could not be made or
// taken, of keys that could not be made.
QueryError ReasonOfReport(v3::ReportReason report);
QueryError ReasonOfMessageFailure(usm::Failure failure);
QueryError ReasonOfKeyFailure(usm::KeyFailure failure);

// The reason's name: "timeout", "port-unreachable", for an agent's error
// its error-status ("noSuchName", "authorizationError"); the empty text for
// a success.
std::string QueryErrorName(const QueryResult& result);
// The same said in words for a person, with the agent's error-index or the
// system's message.
std::string DescribeQueryError(const QueryResult& result);

}  // namespace upsprobe
