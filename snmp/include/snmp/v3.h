// SNMPv3 messages with the user-based security model, as pure functions:
// the header, the security parameters, the scoped PDU in clear or
// encrypted, the digest over the whole message. The reader's side (a
// discovery request, a GetRequest, the reply or Report read back) and the
// agent's (a request read, a response or Report written) share one encoder
// and one decoder. Decoding never reads outside its span and never throws
// except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/ber.h"
#include "snmp/usm.h"

namespace upsprobe::v3 {

using Bytes = ber::Bytes;
using ByteView = ber::ByteView;
using usm::Failure;
using usm::LocalizedKeys;

// msgFlags bits.
namespace flag {
inline constexpr std::uint8_t kAuth = 0x01;
inline constexpr std::uint8_t kPriv = 0x02;
inline constexpr std::uint8_t kReportable = 0x04;
}  // namespace flag

// The largest message the reader takes: the largest UDP payload over IPv4.
inline constexpr std::int32_t kMaxMessageSize = 65507;

// The Report counters of the user-based security model, each the reason
// an agent did not answer.
namespace report_oid {
inline constexpr const char* kUnsupportedSecLevels = "1.3.6.1.6.3.15.1.1.1.0";
inline constexpr const char* kNotInTimeWindows = "1.3.6.1.6.3.15.1.1.2.0";
inline constexpr const char* kUnknownUserNames = "1.3.6.1.6.3.15.1.1.3.0";
inline constexpr const char* kUnknownEngineIds = "1.3.6.1.6.3.15.1.1.4.0";
inline constexpr const char* kWrongDigests = "1.3.6.1.6.3.15.1.1.5.0";
inline constexpr const char* kDecryptionErrors = "1.3.6.1.6.3.15.1.1.6.0";
}  // namespace report_oid

enum class ReportReason {
  kNone,  // not a Report
  kUnsupportedSecLevel,
  kNotInTimeWindow,
  kUnknownUserName,
  kUnknownEngineId,
  kWrongDigest,
  kDecryptionError,
  kOther,  // a Report with another or no binding
};
// "unknown user name", ...; for logs and the reader's reasons.
const char* ReportReasonText(ReportReason reason);
// The reason a Report's first binding names.
ReportReason ReasonOfReportOid(std::string_view oid);
// The counter's OID for a reason (nullptr for kNone and kOther).
const char* ReportOid(ReportReason reason);

// What a message says of its authoritative engine: the agent's engine for
// requests, responses and Reports alike.
struct EngineState {
  Bytes engineId;
  std::int32_t boots = 0;
  std::int32_t time = 0;
};

// One message's fields. Keys (for authentication and privacy) are given
// apart; the flags say which are used.
struct Message {
  std::int32_t msgId = 0;
  std::int32_t maxSize = kMaxMessageSize;
  std::uint8_t flags = 0;
  EngineState engine;
  std::string userName;
  Bytes contextEngineId;
  std::string contextName;
  ber::Pdu pdu;
};

// The whole message. With flag::kAuth the keys' auth protocol fills in the
// digest, with flag::kPriv their privacy protocol encrypts the scoped PDU
// with the salt made from `saltCounter` (see usm::PrivacyParameters); the
// keys' level must allow the flags. Empty optional with `failure` set when
// it cannot be made.
std::optional<Bytes> EncodeMessage(const Message& message, const LocalizedKeys* keys,
                                   std::uint64_t saltCounter, Failure* failure = nullptr);

// A message read back. `failure` is kNone when it was read, authenticated
// and decrypted as its flags say; then `message` holds every field.
struct Decoded {
  Failure failure = Failure::kMalformed;
  Message message;
};
// Reads a message; authenticates and decrypts with `keys` as its flags
// say. Without keys only a noAuthNoPriv message reads. An authenticated
// message must name the keys' user and engine.
Decoded DecodeMessage(ByteView datagram, const LocalizedKeys* keys);

// The reader's side.

// The discovery request: empty engine ID and user, noAuthNoPriv,
// reportable, a GetRequest without bindings. The agent answers with a
// Report of kUnknownEngineId that carries its engine ID, boots and time.
Bytes EncodeDiscoveryRequest(std::int32_t msgId, std::int32_t requestId);

// A reportable GetRequest for `oids` at the keys' security level, to the
// keys' engine, whose boots and time as last learned are given.
std::optional<Bytes> EncodeGetRequest(const LocalizedKeys& keys, std::int32_t engineBoots,
                                      std::int32_t engineTime, std::int32_t msgId,
                                      std::int32_t requestId, const std::vector<std::string>& oids,
                                      std::uint64_t saltCounter, Failure* failure = nullptr);

// What a reply to the reader says.
struct Response {
  // kNone when the reply was read; otherwise why not (wrong digest, ...),
  // and nothing else but `engine` may be set.
  Failure failure = Failure::kMalformed;
  std::int32_t msgId = 0;
  // The authoritative engine as the reply states it: for discovery, and
  // for keeping time with the engine once the reply is authenticated.
  EngineState engine;
  bool authenticated = false;
  // A Report: why the agent did not answer, with the counter's name.
  ReportReason report = ReportReason::kNone;
  std::string reportOid;
  // A response: the value of `oid` (with request-id, errors, exception) as
  // ber::DecodeReply gives it for SNMPv2c.
  ber::Reply reply;
};
// Reads a reply to a request made with `keys` (nullptr for discovery).
// Reports are read at any security level (agents send most of them
// unauthenticated); any other reply must come at the keys' level.
Response DecodeResponse(ByteView datagram, const LocalizedKeys* keys, std::string_view oid);

// The msgID of an SNMPv3 message whose header is whole, read without the
// keys, so a reply finds its request before it is authenticated.
std::optional<std::int64_t> PeekMsgId(ber::ByteView datagram);

}  // namespace upsprobe::v3
