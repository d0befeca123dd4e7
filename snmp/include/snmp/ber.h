// SNMPv1 and SNMPv2c messages in BER (X.690, definite lengths), and the
// PDUs SNMPv3 wraps, as pure functions over byte spans. Decoding never reads outside the span it is
// given and reports malformed input as an empty optional; nothing here throws except
// std::bad_alloc.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace upsprobe::ber {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Identifier octets of the types SNMPv1 and SNMPv2 use.
namespace tag {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kIpAddress = 0x40;
inline constexpr std::uint8_t kCounter32 = 0x41;
inline constexpr std::uint8_t kGauge32 = 0x42;
inline constexpr std::uint8_t kTimeTicks = 0x43;
inline constexpr std::uint8_t kOpaque = 0x44;
inline constexpr std::uint8_t kCounter64 = 0x46;  // SNMPv2 only
// SNMPv2 binding exceptions (context-specific, primitive, no contents): why
// a binding has no value.
inline constexpr std::uint8_t kNoSuchObject = 0x80;
inline constexpr std::uint8_t kNoSuchInstance = 0x81;
inline constexpr std::uint8_t kEndOfMibView = 0x82;
inline constexpr std::uint8_t kGetRequest = 0xA0;
inline constexpr std::uint8_t kGetNextRequest = 0xA1;
inline constexpr std::uint8_t kGetResponse = 0xA2;
inline constexpr std::uint8_t kGetBulkRequest = 0xA5;  // SNMPv2 only
inline constexpr std::uint8_t kReport = 0xA8;  // SNMPv3 security errors and engine discovery
}  // namespace tag

// The message's version field.
namespace version {
inline constexpr std::int64_t kV1 = 0;
inline constexpr std::int64_t kV2c = 1;
inline constexpr std::int64_t kV3 = 3;
}  // namespace version

// error-status values of RFC 1157.
namespace error_status {
inline constexpr std::int64_t kNoError = 0;
inline constexpr std::int64_t kTooBig = 1;
inline constexpr std::int64_t kNoSuchName = 2;
inline constexpr std::int64_t kBadValue = 3;
inline constexpr std::int64_t kReadOnly = 4;
inline constexpr std::int64_t kGenErr = 5;

// The error-status names: SNMPv1's (RFC 1157) and SNMPv2's (RFC 3416), by
// value.
inline constexpr std::array<std::string_view, 19> kNames = {"noError",
                                                            "tooBig",
                                                            "noSuchName",
                                                            "badValue",
                                                            "readOnly",
                                                            "genErr",
                                                            "noAccess",
                                                            "wrongType",
                                                            "wrongLength",
                                                            "wrongEncoding",
                                                            "wrongValue",
                                                            "noCreation",
                                                            "inconsistentValue",
                                                            "resourceUnavailable",
                                                            "commitFailed",
                                                            "undoFailed",
                                                            "authorizationError",
                                                            "notWritable",
                                                            "inconsistentName"};

// The name of `status`, or "error-status-N" for a value no RFC names.
std::string Name(std::int64_t status);
}  // namespace error_status

// Appends identifier, minimal definite length and contents.
void AppendElement(Bytes& out, std::uint8_t identifier, ByteView contents);

// Contents octets of an OBJECT IDENTIFIER written as dotted decimal. A part
// that is not a decimal number of at most 32 bits counts as 0.
Bytes EncodeOid(std::string_view dotted);
// Dotted decimal text of OBJECT IDENTIFIER contents; empty optional when the
// contents are malformed (empty, truncated, non-minimal or over 64 bits).
std::optional<std::string> DecodeOid(ByteView contents);

// Contents of a two's complement INTEGER of at most 8 octets.
std::optional<std::int64_t> DecodeInteger(ByteView contents);
Bytes EncodeInteger(std::int64_t value);
// Contents of a Counter32, Gauge32 or TimeTicks: non-negative, minimal.
Bytes EncodeUnsigned32(std::uint32_t value);

// The whole GetRequest datagram: version 0, the community, the request-id
// (0 unless a caller numbers its requests), error-status and error-index 0,
// one binding of the OID to an empty OCTET STRING.
Bytes EncodeGetRequest(std::string_view oid, std::string_view community,
                       std::int32_t requestId = 0);
// The same as a GetNextRequest: asks for the object that follows `oid`.
Bytes EncodeGetNextRequest(std::string_view oid, std::string_view community,
                           std::int32_t requestId = 0);

// The order of OBJECT IDENTIFIERs in dotted decimal: arc by arc as numbers
// of any size (so 1.3.6.1.10 follows 1.3.6.1.9), an OID before every OID it
// is a prefix of. Parts are compared as decimal digits; leading zeros count
// for nothing.
std::strong_ordering CompareOids(std::string_view a, std::string_view b);

// The same for SNMPv2c: version 1, and the binding's value NULL.
Bytes EncodeGetRequestV2c(std::string_view oid, std::string_view community, std::int32_t requestId);

// The text of a value of the given type: octets unchanged for OCTET STRING
// and Opaque, decimal for INTEGER (signed) and Counter32, Gauge32, TimeTicks
// (unsigned 32-bit), dotted for IpAddress and OBJECT IDENTIFIER, the empty
// text for NULL and every other type. Empty optional when malformed.
std::optional<std::string> ValueText(std::uint8_t type, ByteView contents);
// As ValueText, and Counter64 in decimal (unsigned 64-bit): the types of
// SNMPv2c and SNMPv3 replies.
std::optional<std::string> ValueTextV2(std::uint8_t type, ByteView contents);

// What a reply datagram says about one object.
struct Reply {
  // The value text of the first binding named as asked, the empty text when
  // no binding is; nothing when the reply is malformed or an error.
  std::optional<std::string> value;
  // The value's identifier octet (tag::kGauge32, ...); 0 when no binding
  // is named as asked.
  std::uint8_t type = 0;
  std::int64_t requestId = 0;
  bool malformed = false;
  std::int64_t errorStatus = error_status::kNoError;
  std::int64_t errorIndex = 0;
  // In an SNMPv2c or SNMPv3 reply, the exception the binding named as asked
  // carries instead of a value (tag::kNoSuchObject, kNoSuchInstance,
  // kEndOfMibView), with no value; 0 otherwise. SNMPv1 knows no exceptions:
  // there they read as the empty text, as any unknown type does.
  std::uint8_t exception = 0;
};
// Reads a reply of any version (0, 1 and any other read as SNMPv1 and
// SNMPv2c: community messages).
Reply DecodeReply(ByteView datagram, std::string_view oid);

// Reads an identifier and length octets at `pos`, without asking that the
// contents be there; `pos` moves past them only when they are whole and
// the identifier masked by `expectedMask` is `expected`.
bool SkipHeader(ByteView data, std::size_t& pos, std::uint8_t expectedMask, std::uint8_t expected);

// The request-id of an SNMPv1 or v2c message whose head is whole, also
// when the rest is cut off or cannot be read: so a reply too long for the
// buffer, or malformed after its head, still finds its request.
std::optional<std::int64_t> PeekRequestId(ByteView datagram);

// Reads a reply datagram and returns the value text of the first binding
// whose name equals `oid` as dotted text, or the empty text when no binding
// matches. An empty optional means failure: a malformed or truncated reply,
// or a non-zero error-status. Version, community, request-id and PDU type are
// not checked against the request.
std::optional<std::string> DecodeReplyValue(ByteView datagram, std::string_view oid);

// The parts of a request that an agent answers.
struct Request {
  std::int64_t version = 0;
  std::string community;
  std::uint8_t pduType = 0;
  std::int64_t requestId = 0;
  // In a GetBulkRequest these fields hold non-repeaters and max-repetitions.
  std::int64_t errorStatus = 0;
  std::int64_t errorIndex = 0;
  std::vector<std::string> oids;  // binding names, in order
};
// Reads a request datagram (any PDU type); empty optional when malformed.
std::optional<Request> DecodeRequest(ByteView datagram);

// A typed value for a response binding.
struct Value {
  std::uint8_t type = tag::kNull;
  Bytes contents;

  static Value OctetString(std::string_view text);
  static Value Integer(std::int64_t number);
  static Value Gauge32(std::uint32_t number);
  static Value TimeTicks(std::uint32_t number);
  static Value Counter32(std::uint32_t number);
  static Value Counter64(std::uint64_t number);
  // An OBJECT IDENTIFIER, such as sysObjectID's, from dotted text.
  static Value ObjectIdentifier(std::string_view dotted);
  static Value Null();
  // tag::kNoSuchObject, kNoSuchInstance or kEndOfMibView.
  static Value Exception(std::uint8_t tag);
};

struct Binding {
  std::string oid;
  Value value;
};

// A whole GetResponse datagram of the given version (SNMPv1 or SNMPv2c).
Bytes EncodeGetResponse(std::string_view community, std::int64_t requestId,
                        std::int64_t errorStatus, std::int64_t errorIndex,
                        const std::vector<Binding>& bindings,
                        std::int64_t messageVersion = version::kV1);

// One PDU of any type, as SNMPv3 carries it inside its scoped PDU.
struct Pdu {
  std::uint8_t type = tag::kGetRequest;
  std::int64_t requestId = 0;
  std::int64_t errorStatus = error_status::kNoError;
  std::int64_t errorIndex = 0;
  std::vector<Binding> bindings;
};
// The PDU's whole element: identifier, length, contents.
Bytes EncodePdu(const Pdu& pdu);
// Reads one whole PDU element; empty optional when malformed. Octets after
// the element are ignored.
std::optional<Pdu> DecodePdu(ByteView element);
// What a reply PDU (any context-specific constructed type) says about one
// object, read as DecodeReply reads an SNMPv2c reply.
Reply DecodeReplyPdu(const Pdu& pdu, std::string_view oid);

}  // namespace upsprobe::ber
