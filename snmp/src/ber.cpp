#include "snmp/ber.h"

#include <algorithm>
#include <limits>

#include "snmp/ber_reader.h"

namespace upsprobe::ber {

namespace {

void AppendLength(Bytes& out, std::size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  std::uint8_t octets[sizeof(std::size_t)];
  std::size_t count = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    octets[count++] = static_cast<std::uint8_t>(rest & 0xFF);
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) out.push_back(octets[--count]);
}

void AppendBase128(Bytes& out, std::uint64_t value) {
  std::uint8_t groups[10];
  std::size_t count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

// A dotted part as a 32-bit arc; anything else counts as 0.
std::uint64_t ArcValue(std::string_view part) {
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return value;
}

Bytes Element(std::uint8_t identifier, ByteView contents) {
  Bytes out;
  AppendElement(out, identifier, contents);
  return out;
}

// The message around a PDU: the version and the community.
Bytes Message(std::string_view community, std::uint8_t pduType, ByteView pduContents,
              std::int64_t messageVersion = version::kV1) {
  Bytes body;
  AppendElement(body, tag::kInteger, EncodeInteger(messageVersion));
  AppendElement(body, tag::kOctetString,
                {reinterpret_cast<const std::uint8_t*>(community.data()), community.size()});
  AppendElement(body, pduType, pduContents);
  return Element(tag::kSequence, body);
}

// Reads version, community and the PDU's identifier and contents.
bool ReadMessage(ByteView datagram, std::int64_t& version, std::string& community,
                 std::uint8_t& pduType, Reader& pdu) {
  Reader outer(datagram);
  Reader message;
  Reader versionContents;
  Reader communityContents;
  if (!outer.Read(tag::kSequence, message) || !message.Read(tag::kInteger, versionContents) ||
      !message.Read(tag::kOctetString, communityContents) || !message.ReadAny(pduType, pdu)) {
    return false;
  }
  // Any context-specific constructed identifier is a PDU.
  if ((pduType & 0xE0) != 0xA0) return false;
  const auto v = DecodeInteger(versionContents.bytes());
  if (!v) return false;
  version = *v;
  const auto c = communityContents.bytes();
  community.assign(c.begin(), c.end());
  return true;
}

// Reads request-id, error-status and error-index and leaves `bindings` on
// the variable-bindings list.
bool ReadPduHeader(Reader& pdu, std::int64_t& requestId, std::int64_t& errorStatus,
                   std::int64_t& errorIndex, Reader& bindings) {
  Reader id;
  Reader status;
  Reader index;
  if (!pdu.Read(tag::kInteger, id) || !pdu.Read(tag::kInteger, status) ||
      !pdu.Read(tag::kInteger, index) || !pdu.Read(tag::kSequence, bindings)) {
    return false;
  }
  const auto idValue = DecodeInteger(id.bytes());
  const auto statusValue = DecodeInteger(status.bytes());
  const auto indexValue = DecodeInteger(index.bytes());
  if (!idValue || !statusValue || !indexValue) return false;
  requestId = *idValue;
  errorStatus = *statusValue;
  errorIndex = *indexValue;
  return true;
}

// Reads one binding: its name as dotted text, its value's type and contents.
bool ReadBinding(Reader& bindings, std::string& name, std::uint8_t& type, Reader& value) {
  Reader binding;
  Reader nameContents;
  if (!bindings.Read(tag::kSequence, binding) ||
      !binding.Read(tag::kObjectIdentifier, nameContents) || !binding.ReadAny(type, value)) {
    return false;
  }
  auto text = DecodeOid(nameContents.bytes());
  if (!text) return false;
  name = std::move(*text);
  return true;
}

bool IsException(std::uint8_t type) {
  return type == tag::kNoSuchObject || type == tag::kNoSuchInstance || type == tag::kEndOfMibView;
}

// The value of the first binding named `oid` into `reply`, the empty text
// when none is; `v2` reads exceptions and Counter64.
template <typename NextBinding>
void ReadValue(Reply& reply, std::string_view oid, bool v2, NextBinding next) {
  std::string name;
  std::uint8_t type = 0;
  ByteView contents;
  for (;;) {
    const auto more = next(name, type, contents);
    if (!more) {
      reply.malformed = true;
      return;
    }
    if (!*more) break;
    if (name != oid) continue;
    reply.type = type;
    if (v2 && IsException(type)) {
      // An exception has no contents; anything else is not one.
      reply.malformed = !contents.empty();
      if (!reply.malformed) reply.exception = type;
      return;
    }
    reply.value = v2 ? ValueTextV2(type, contents) : ValueText(type, contents);
    reply.malformed = !reply.value;
    return;
  }
  reply.value = std::string();
}

Bytes Bindings(const std::vector<Binding>& bindings) {
  Bytes list;
  for (const Binding& b : bindings) {
    Bytes binding;
    AppendElement(binding, tag::kObjectIdentifier, EncodeOid(b.oid));
    AppendElement(binding, b.value.type, b.value.contents);
    AppendElement(list, tag::kSequence, binding);
  }
  return list;
}

Bytes PduContents(const Pdu& pdu) {
  Bytes contents;
  AppendElement(contents, tag::kInteger, EncodeInteger(pdu.requestId));
  AppendElement(contents, tag::kInteger, EncodeInteger(pdu.errorStatus));
  AppendElement(contents, tag::kInteger, EncodeInteger(pdu.errorIndex));
  AppendElement(contents, tag::kSequence, Bindings(pdu.bindings));
  return contents;
}

}  // namespace

void AppendElement(Bytes& out, std::uint8_t identifier, ByteView contents) {
  out.push_back(identifier);
  AppendLength(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
}

Bytes EncodeOid(std::string_view dotted) {
  std::vector<std::uint64_t> arcs;
  for (;;) {
    const std::size_t dot = dotted.find('.');
    arcs.push_back(ArcValue(dotted.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  Bytes out;
  const std::uint64_t second = arcs.size() > 1 ? arcs[1] : 0;
  AppendBase128(out, arcs[0] * 40 + second);
  for (std::size_t i = 2; i < arcs.size(); ++i) AppendBase128(out, arcs[i]);
  return out;
}

std::optional<std::string> DecodeOid(ByteView contents) {
  if (contents.empty()) return std::nullopt;
  std::string text;
  bool first = true;
  std::size_t pos = 0;
  while (pos < contents.size()) {
    // A subidentifier may not start with a padding octet 0x80.
    if (contents[pos] == 0x80) return std::nullopt;
    std::uint64_t value = 0;
    for (;;) {
      if (pos >= contents.size()) return std::nullopt;  // cut mid-arc
      if (value > (std::numeric_limits<std::uint64_t>::max() >> 7)) return std::nullopt;
      const std::uint8_t octet = contents[pos++];
      value = (value << 7) | (octet & 0x7F);
      if ((octet & 0x80) == 0) break;
    }
    if (first) {
      // X.690 8.19.4: the first subidentifier joins the first two arcs.
      const std::uint64_t top = value < 80 ? value / 40 : 2;
      text += std::to_string(top);
      text += '.';
      text += std::to_string(value - top * 40);
      first = false;
    } else {
      text += '.';
      text += std::to_string(value);
    }
  }
  return text;
}

std::optional<std::int64_t> DecodeInteger(ByteView contents) {
  if (contents.empty() || contents.size() > 8) return std::nullopt;
  // Sign-extend from the first octet, then shift the rest in.
  std::uint64_t bits = (contents[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (const std::uint8_t octet : contents) bits = (bits << 8) | octet;
  return static_cast<std::int64_t>(bits);
}

Bytes EncodeInteger(std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  std::size_t count = 8;
  // Drop leading octets that only repeat the sign of the next one.
  while (count > 1) {
    const auto top = static_cast<std::uint8_t>(bits >> ((count - 1) * 8));
    const auto next = static_cast<std::uint8_t>(bits >> ((count - 2) * 8));
    if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80))) {
      --count;
    } else {
      break;
    }
  }
  Bytes out;
  for (std::size_t i = count; i > 0; --i) {
    out.push_back(static_cast<std::uint8_t>(bits >> ((i - 1) * 8)));
  }
  return out;
}

Bytes EncodeUnsigned32(std::uint32_t value) {
  return EncodeInteger(static_cast<std::int64_t>(value));
}

namespace {

Bytes EncodeRequest(std::uint8_t pduType, std::string_view oid, std::string_view community,
                    std::int32_t requestId) {
  Bytes binding;
  AppendElement(binding, tag::kObjectIdentifier, EncodeOid(oid));
  AppendElement(binding, tag::kOctetString, {});
  Bytes pdu;
  const Bytes zero = EncodeInteger(0);
  AppendElement(pdu, tag::kInteger, EncodeInteger(requestId));
  AppendElement(pdu, tag::kInteger, zero);  // error-status
  AppendElement(pdu, tag::kInteger, zero);  // error-index
  AppendElement(pdu, tag::kSequence, Element(tag::kSequence, binding));
  return Message(community, pduType, pdu);
}

// One arc of a dotted OID without its leading zeros.
std::string_view Significant(std::string_view arc) {
  while (arc.size() > 1 && arc.front() == '0') arc.remove_prefix(1);
  return arc;
}

}  // namespace

Bytes EncodeGetRequest(std::string_view oid, std::string_view community, std::int32_t requestId) {
  return EncodeRequest(tag::kGetRequest, oid, community, requestId);
}

Bytes EncodeGetNextRequest(std::string_view oid, std::string_view community,
                           std::int32_t requestId) {
  return EncodeRequest(tag::kGetNextRequest, oid, community, requestId);
}

std::strong_ordering CompareOids(std::string_view a, std::string_view b) {
  for (;;) {
    if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
    const std::size_t aEnd = std::min(a.find('.'), a.size());
    const std::size_t bEnd = std::min(b.find('.'), b.size());
    const std::string_view aArc = Significant(a.substr(0, aEnd));
    const std::string_view bArc = Significant(b.substr(0, bEnd));
    // Decimal numbers without leading zeros: the longer is the larger.
    if (aArc.size() != bArc.size()) return aArc.size() <=> bArc.size();
    if (const auto order = aArc <=> bArc; order != 0) return order;
    a.remove_prefix(std::min(aEnd + 1, a.size()));
    b.remove_prefix(std::min(bEnd + 1, b.size()));
  }
}

Bytes EncodeGetRequestV2c(std::string_view oid, std::string_view community,
                          std::int32_t requestId) {
  return Message(
      community, tag::kGetRequest,
      PduContents({tag::kGetRequest, requestId, 0, 0, {{std::string(oid), Value::Null()}}}),
      version::kV2c);
}

std::optional<std::string> ValueText(std::uint8_t type, ByteView contents) {
  switch (type) {
    case tag::kOctetString:
    case tag::kOpaque:
      return std::string(contents.begin(), contents.end());
    case tag::kInteger: {
      const auto value = DecodeInteger(contents);
      if (!value) return std::nullopt;
      return std::to_string(*value);
    }
    case tag::kCounter32:
    case tag::kGauge32:
    case tag::kTimeTicks: {
      const auto value = DecodeInteger(contents);
      if (!value) return std::nullopt;
      // Unsigned 32-bit. Some agents drop the leading zero octet of values
      // of 2^31 and more, which then read as negative: take those modulo
      // 2^32, as Net-SNMP does. Anything wider is malformed.
      constexpr std::int64_t kModulus = std::int64_t{1} << 32;
      if (*value >= kModulus || *value < -(kModulus / 2)) return std::nullopt;
      return std::to_string(*value < 0 ? *value + kModulus : *value);
    }
    case tag::kIpAddress: {
      std::string text;
      for (const std::uint8_t octet : contents) {
        if (!text.empty()) text += '.';
        text += std::to_string(octet);
      }
      return text;
    }
    case tag::kObjectIdentifier:
      return DecodeOid(contents);
    default:
      return std::string();
  }
}

std::optional<std::string> ValueTextV2(std::uint8_t type, ByteView contents) {
  if (type != tag::kCounter64) return ValueText(type, contents);
  // Unsigned 64-bit: 9 octets with a zero octet first, or at most 8, which
  // as with the 32-bit types are taken modulo 2^64 when they read as
  // negative (an agent that dropped the zero octet).
  if (contents.empty() || contents.size() > 9) return std::nullopt;
  if (contents.size() == 9 && contents[0] != 0) return std::nullopt;
  std::uint64_t value = (contents.size() <= 8 && (contents[0] & 0x80)) ? ~std::uint64_t{0} : 0;
  for (const std::uint8_t octet : contents) value = (value << 8) | octet;
  return std::to_string(value);
}

Reply DecodeReply(ByteView datagram, std::string_view oid) {
  Reply reply;
  std::int64_t messageVersion = 0;
  std::string community;
  std::uint8_t pduType = 0;
  Reader pdu;
  std::int64_t requestId = 0;
  Reader bindings;
  if (!ReadMessage(datagram, messageVersion, community, pduType, pdu) ||
      !ReadPduHeader(pdu, requestId, reply.errorStatus, reply.errorIndex, bindings)) {
    reply.malformed = true;
    return reply;
  }
  reply.requestId = requestId;
  if (reply.errorStatus != error_status::kNoError) return reply;
  ReadValue(reply, oid, messageVersion == version::kV2c,
            [&bindings](std::string& name, std::uint8_t& type,
                        ByteView& contents) -> std::optional<bool> {
              if (bindings.empty()) return false;
              Reader value;
              if (!ReadBinding(bindings, name, type, value)) return std::nullopt;
              contents = value.bytes();
              return true;
            });
  return reply;
}

std::optional<std::string> DecodeReplyValue(ByteView datagram, std::string_view oid) {
  return DecodeReply(datagram, oid).value;
}

std::optional<Request> DecodeRequest(ByteView datagram) {
  Request request;
  Reader pdu;
  Reader bindings;
  if (!ReadMessage(datagram, request.version, request.community, request.pduType, pdu) ||
      !ReadPduHeader(pdu, request.requestId, request.errorStatus, request.errorIndex, bindings)) {
    return std::nullopt;
  }
  while (!bindings.empty()) {
    std::string name;
    std::uint8_t type = 0;
    Reader value;
    if (!ReadBinding(bindings, name, type, value)) return std::nullopt;
    request.oids.push_back(std::move(name));
  }
  return request;
}

Value Value::OctetString(std::string_view text) {
  return {tag::kOctetString, Bytes(text.begin(), text.end())};
}
Value Value::Integer(std::int64_t number) { return {tag::kInteger, EncodeInteger(number)}; }
Value Value::Gauge32(std::uint32_t number) { return {tag::kGauge32, EncodeUnsigned32(number)}; }
Value Value::TimeTicks(std::uint32_t number) { return {tag::kTimeTicks, EncodeUnsigned32(number)}; }
Value Value::Counter32(std::uint32_t number) { return {tag::kCounter32, EncodeUnsigned32(number)}; }
Value Value::ObjectIdentifier(std::string_view dotted) {
  return {tag::kObjectIdentifier, EncodeOid(dotted)};
}
Value Value::Counter64(std::uint64_t number) {
  Bytes contents = {0x00};
  for (int shift = 56; shift >= 0; shift -= 8) {
    contents.push_back(static_cast<std::uint8_t>(number >> shift));
  }
  // Minimal: drop zero octets that the next octet's top bit does not need.
  while (contents.size() > 1 && contents[0] == 0 && !(contents[1] & 0x80)) {
    contents.erase(contents.begin());
  }
  return {tag::kCounter64, contents};
}
Value Value::Null() { return {tag::kNull, {}}; }
Value Value::Exception(std::uint8_t exceptionTag) { return {exceptionTag, {}}; }

Bytes EncodeGetResponse(std::string_view community, std::int64_t requestId,
                        std::int64_t errorStatus, std::int64_t errorIndex,
                        const std::vector<Binding>& bindings, std::int64_t messageVersion) {
  return Message(community, tag::kGetResponse,
                 PduContents({tag::kGetResponse, requestId, errorStatus, errorIndex, bindings}),
                 messageVersion);
}

Bytes EncodePdu(const Pdu& pdu) { return Element(pdu.type, PduContents(pdu)); }

std::optional<Pdu> DecodePdu(ByteView element) {
  Reader outer(element);
  Reader contents;
  Pdu pdu;
  if (!outer.ReadAny(pdu.type, contents) || (pdu.type & 0xE0) != 0xA0) return std::nullopt;
  Reader bindings;
  if (!ReadPduHeader(contents, pdu.requestId, pdu.errorStatus, pdu.errorIndex, bindings)) {
    return std::nullopt;
  }
  while (!bindings.empty()) {
    Binding binding;
    Reader value;
    if (!ReadBinding(bindings, binding.oid, binding.value.type, value)) return std::nullopt;
    binding.value.contents.assign(value.bytes().begin(), value.bytes().end());
    pdu.bindings.push_back(std::move(binding));
  }
  return pdu;
}

Reply DecodeReplyPdu(const Pdu& pdu, std::string_view oid) {
  Reply reply;
  reply.requestId = pdu.requestId;
  reply.errorStatus = pdu.errorStatus;
  reply.errorIndex = pdu.errorIndex;
  if (reply.errorStatus != error_status::kNoError) return reply;
  std::size_t next = 0;
  ReadValue(reply, oid, true,
            [&pdu, &next](std::string& name, std::uint8_t& type,
                          ByteView& contents) -> std::optional<bool> {
              if (next == pdu.bindings.size()) return false;
              const Binding& binding = pdu.bindings[next++];
              name = binding.oid;
              type = binding.value.type;
              contents = binding.value.contents;
              return true;
            });
  return reply;
}

bool SkipHeader(ByteView data, std::size_t& pos, std::uint8_t expectedMask, std::uint8_t expected) {
  std::size_t at = pos;
  if (at >= data.size() || (data[at] & expectedMask) != expected) return false;
  ++at;
  if (at >= data.size()) return false;
  const std::uint8_t first = data[at++];
  if (first >= 0x80) {
    const std::size_t count = first & 0x7F;
    if (count == 0 || count > 4 || data.size() - at < count) return false;
    at += count;
  }
  pos = at;
  return true;
}

std::optional<std::int64_t> PeekRequestId(ByteView datagram) {
  std::size_t pos = 0;
  if (!SkipHeader(datagram, pos, 0xFF, tag::kSequence)) return std::nullopt;
  Reader message(datagram.subspan(pos));
  Reader version;
  Reader community;
  if (!message.Read(tag::kInteger, version) || !message.Read(tag::kOctetString, community)) {
    return std::nullopt;
  }
  const ByteView rest = message.bytes();
  pos = 0;
  // Any context-specific constructed identifier is a PDU.
  if (!SkipHeader(rest, pos, 0xE0, 0xA0)) return std::nullopt;
  Reader pdu(rest.subspan(pos));
  Reader id;
  if (!pdu.Read(tag::kInteger, id)) return std::nullopt;
  return DecodeInteger(id.bytes());
}

std::string error_status::Name(std::int64_t status) {
  if (status >= 0 && static_cast<std::uint64_t>(status) < kNames.size()) {
    return std::string(kNames[static_cast<std::size_t>(status)]);
  }
  return "error-status-" + std::to_string(status);
}

}  // namespace upsprobe::ber
