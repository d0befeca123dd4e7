// One SNMPv1 get of one object, answered as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace upsprobe {

namespace ber {
struct Reply;
}

// The request for one query. The caller keeps one and changes only OID
// between calls.
struct tSNMPRec {
  std::string OID;        // dotted decimal, instance suffix included
  std::string Community;  // sent as is
  std::string Host;       // IPv4 dotted quad or a host name
};

// Asks Host's agent on UDP port 161 for OID and waits up to 5000 ms for the
// reply. Returns the value as text, or the empty text when anything fails.
// Blocks the calling thread; never throws.
std::string GetSNMPValue(const tSNMPRec& request);

// Why a query gave no value.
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
};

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

// What a reply says about its object, in any version: the value and its
// type, or the agent's error-status, a v2 exception, or that it is
// malformed.
QueryResult ResultOfReply(const ber::Reply& reply);

// A short name for why a query failed: "timeout", "port-unreachable",
// "noSuchName", ...; the empty text for a success.
std::string QueryErrorName(const QueryResult& result);
// The same said in words for a person, with the agent's error-index or the
// system's message.
std::string DescribeQueryError(const QueryResult& result);

// The query with another port and timeout, telling why it failed. Blocks
// the calling thread; never throws.
QueryResult QuerySNMP(const tSNMPRec& request, std::uint16_t port,
                      std::chrono::milliseconds timeout);

// The same, as text only, so tests and tools can talk to agents that are
// not on port 161.
std::string QuerySNMPValue(const tSNMPRec& request, std::uint16_t port,
                           std::chrono::milliseconds timeout);

inline constexpr std::uint16_t kSNMPPort = 161;
inline constexpr std::chrono::milliseconds kSNMPTimeout{5000};
// Replies longer than this are refused.
inline constexpr std::size_t kSNMPReceiveBufferSize = 8192;

}  // namespace upsprobe
