#include "snmp/v3.h"

#include <algorithm>
#include <limits>

#include "base/wipe.h"
#include "snmp/ber_reader.h"

namespace upsprobe::v3 {

namespace {

using ber::Reader;
namespace tag = ber::tag;

constexpr std::int64_t kUserBasedModel = 3;
// RFC 3411: engine IDs of 5 to 32 octets (0 in discovery), user names of
// at most 32.
constexpr std::size_t kMaxEngineId = 32;
constexpr std::size_t kMaxUserName = 32;

void Fail(Failure* failure, Failure why) {
  if (failure != nullptr) *failure = why;
}

ByteView Text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The parts of a message as spans of the datagram, before any check of
// the digest or decryption.
struct Frame {
  ByteView whole;  // the message's element, identifier to last octet
  std::int64_t msgId = 0;
  std::int64_t maxSize = 0;
  std::uint8_t flags = 0;
  ByteView engineId;
  std::int64_t boots = 0;
  std::int64_t time = 0;
  ByteView userName;
  ByteView authParameters;  // a span of `whole`
  ByteView privParameters;
  bool encrypted = false;
  ByteView data;  // the scoped PDU's element, or the encrypted octets
};

bool ReadInteger(Reader& reader, std::int64_t& value, std::int64_t low, std::int64_t high) {
  Reader saved = reader;
  Reader contents;
  if (!reader.Read(tag::kInteger, contents)) return false;
  const auto number = ber::DecodeInteger(contents.bytes());
  if (!number || *number < low || *number > high) {
    reader = saved;
    return false;
  }
  value = *number;
  return true;
}

bool ReadOctets(Reader& reader, ByteView& octets, std::size_t maxSize) {
  Reader contents;
  if (!reader.Read(tag::kOctetString, contents)) return false;
  octets = contents.bytes();
  return octets.size() <= maxSize;
}

std::optional<Frame> ReadFrame(ByteView datagram) {
  constexpr std::int64_t kMaxInt = std::numeric_limits<std::int32_t>::max();
  Frame frame;
  Reader outer(datagram);
  Reader message;
  if (!outer.Read(tag::kSequence, message)) return std::nullopt;
  frame.whole = datagram.first(datagram.size() - outer.bytes().size());

  std::int64_t version = 0;
  Reader global;
  ByteView flags;
  std::int64_t model = 0;
  if (!ReadInteger(message, version, ber::version::kV3, ber::version::kV3) ||
      !message.Read(tag::kSequence, global) || !ReadInteger(global, frame.msgId, 0, kMaxInt) ||
      !ReadInteger(global, frame.maxSize, 484, kMaxInt) || !ReadOctets(global, flags, 1) ||
      flags.size() != 1 || !ReadInteger(global, model, kUserBasedModel, kUserBasedModel)) {
    return std::nullopt;
  }
  frame.flags = flags[0];
  // Privacy without authentication is no level at all.
  if ((frame.flags & flag::kPriv) && !(frame.flags & flag::kAuth)) return std::nullopt;

  Reader wrapper;
  Reader parameters;
  if (!message.Read(tag::kOctetString, wrapper) || !wrapper.Read(tag::kSequence, parameters) ||
      !wrapper.empty() || !ReadOctets(parameters, frame.engineId, kMaxEngineId) ||
      !ReadInteger(parameters, frame.boots, 0, kMaxInt) ||
      !ReadInteger(parameters, frame.time, 0, kMaxInt) ||
      !ReadOctets(parameters, frame.userName, kMaxUserName) ||
      !ReadOctets(parameters, frame.authParameters, 64) ||
      !ReadOctets(parameters, frame.privParameters, 64)) {
    return std::nullopt;
  }

  std::uint8_t dataType = 0;
  Reader data;
  const ByteView dataStart = message.bytes();
  if (!message.ReadAny(dataType, data)) return std::nullopt;
  if (dataType == tag::kSequence) {
    frame.data = dataStart.first(dataStart.size() - message.bytes().size());
  } else if (dataType == tag::kOctetString) {
    frame.encrypted = true;
    frame.data = data.bytes();
  } else {
    return std::nullopt;
  }
  // Encrypted exactly when the flags say so.
  if (frame.encrypted != ((frame.flags & flag::kPriv) != 0)) return std::nullopt;
  return frame;
}

struct ScopedPdu {
  ByteView contextEngineId;
  ByteView contextName;
  ber::Pdu pdu;
};

// Reads the scoped PDU's element; octets after it (DES padding) are left.
std::optional<ScopedPdu> ReadScopedPdu(ByteView element) {
  Reader outer(element);
  Reader scoped;
  ScopedPdu out;
  if (!outer.Read(tag::kSequence, scoped) ||
      !ReadOctets(scoped, out.contextEngineId, kMaxEngineId) ||
      !ReadOctets(scoped, out.contextName, std::numeric_limits<std::size_t>::max())) {
    return std::nullopt;
  }
  auto pdu = ber::DecodePdu(scoped.bytes());
  if (!pdu) return std::nullopt;
  out.pdu = std::move(*pdu);
  return out;
}

std::uint8_t LevelFlags(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::kNoAuthNoPriv:
      return 0;
    case SecurityLevel::kAuthNoPriv:
      return flag::kAuth;
    case SecurityLevel::kAuthPriv:
      return flag::kAuth | flag::kPriv;
  }
  return 0;
}

bool Equal(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

const char* ReportReasonText(ReportReason reason) {
  switch (reason) {
    case ReportReason::kNone:
      return "no report";
    case ReportReason::kUnsupportedSecLevel:
      return "the agent does not support the security level";
    case ReportReason::kNotInTimeWindow:
      return "the request is not in the agent's time window";
    case ReportReason::kUnknownUserName:
      return "the agent does not know the user";
    case ReportReason::kUnknownEngineId:
      return "the agent does not know the engine ID";
    case ReportReason::kWrongDigest:
      return "the agent finds the digest wrong (wrong authentication passphrase or protocol?)";
    case ReportReason::kDecryptionError:
      return "the agent cannot decrypt the request (wrong privacy passphrase or protocol?)";
    case ReportReason::kOther:
      return "the agent reports another error";
  }
  return "unknown report";
}

const char* ReportOid(ReportReason reason) {
  switch (reason) {
    case ReportReason::kUnsupportedSecLevel:
      return report_oid::kUnsupportedSecLevels;
    case ReportReason::kNotInTimeWindow:
      return report_oid::kNotInTimeWindows;
    case ReportReason::kUnknownUserName:
      return report_oid::kUnknownUserNames;
    case ReportReason::kUnknownEngineId:
      return report_oid::kUnknownEngineIds;
    case ReportReason::kWrongDigest:
      return report_oid::kWrongDigests;
    case ReportReason::kDecryptionError:
      return report_oid::kDecryptionErrors;
    case ReportReason::kNone:
    case ReportReason::kOther:
      break;
  }
  return nullptr;
}

ReportReason ReasonOfReportOid(std::string_view oid) {
  for (const ReportReason reason :
       {ReportReason::kUnsupportedSecLevel, ReportReason::kNotInTimeWindow,
        ReportReason::kUnknownUserName, ReportReason::kUnknownEngineId, ReportReason::kWrongDigest,
        ReportReason::kDecryptionError}) {
    if (oid == ReportOid(reason)) return reason;
  }
  return ReportReason::kOther;
}

std::optional<Bytes> EncodeMessage(const Message& message, const LocalizedKeys* keys,
                                   std::uint64_t saltCounter, Failure* failure) {
  const bool auth = (message.flags & flag::kAuth) != 0;
  const bool priv = (message.flags & flag::kPriv) != 0;
  if ((priv && !auth) || ((auth || priv) && keys == nullptr) ||
      (auth && keys->level == SecurityLevel::kNoAuthNoPriv) ||
      (priv && keys->level != SecurityLevel::kAuthPriv)) {
    Fail(failure, Failure::kUnexpectedSecurityLevel);
    return std::nullopt;
  }
  if (message.engine.boots < 0 || message.engine.time < 0 || message.msgId < 0 ||
      message.maxSize < 484 || message.engine.engineId.size() > kMaxEngineId ||
      message.userName.size() > kMaxUserName) {
    Fail(failure, Failure::kMalformed);
    return std::nullopt;
  }

  usm::SecretBytes scoped;
  {
    Bytes contents;
    ber::AppendElement(contents, tag::kOctetString, message.contextEngineId);
    ber::AppendElement(contents, tag::kOctetString, Text(message.contextName));
    const Bytes pdu = ber::EncodePdu(message.pdu);
    contents.insert(contents.end(), pdu.begin(), pdu.end());
    Bytes element;
    ber::AppendElement(element, tag::kSequence, contents);
    scoped = usm::SecretBytes(element);
    WipeBytes(contents.data(), contents.size());
    WipeBytes(element.data(), element.size());
  }

  const auto boots = static_cast<std::uint32_t>(message.engine.boots);
  const auto time = static_cast<std::uint32_t>(message.engine.time);
  Bytes privParameters;
  Bytes data;
  if (priv) {
    privParameters = usm::PrivacyParameters(keys->priv, boots, saltCounter);
    const auto encrypted = usm::Encrypt(keys->priv, keys->privKey, boots, time, privParameters,
                                        scoped.view(), failure);
    if (!encrypted) return std::nullopt;
    ber::AppendElement(data, tag::kOctetString, *encrypted);
  } else {
    data.assign(scoped.view().begin(), scoped.view().end());
  }

  Bytes parameters;
  ber::AppendElement(parameters, tag::kOctetString, message.engine.engineId);
  ber::AppendElement(parameters, tag::kInteger, ber::EncodeInteger(message.engine.boots));
  ber::AppendElement(parameters, tag::kInteger, ber::EncodeInteger(message.engine.time));
  ber::AppendElement(parameters, tag::kOctetString, Text(message.userName));
  ber::AppendElement(parameters, tag::kOctetString,
                     Bytes(auth ? usm::AuthParametersLength(keys->auth) : 0, 0));
  ber::AppendElement(parameters, tag::kOctetString, privParameters);
  Bytes parametersElement;
  ber::AppendElement(parametersElement, tag::kSequence, parameters);

  Bytes global;
  ber::AppendElement(global, tag::kInteger, ber::EncodeInteger(message.msgId));
  ber::AppendElement(global, tag::kInteger, ber::EncodeInteger(message.maxSize));
  ber::AppendElement(global, tag::kOctetString, ByteView(&message.flags, 1));
  ber::AppendElement(global, tag::kInteger, ber::EncodeInteger(kUserBasedModel));

  Bytes body;
  ber::AppendElement(body, tag::kInteger, ber::EncodeInteger(ber::version::kV3));
  ber::AppendElement(body, tag::kSequence, global);
  ber::AppendElement(body, tag::kOctetString, parametersElement);
  body.insert(body.end(), data.begin(), data.end());
  Bytes out;
  ber::AppendElement(out, tag::kSequence, body);

  if (auth) {
    // The digest covers the whole message with its own field zeroed, as
    // it stands now; then it fills the field.
    const auto frame = ReadFrame(out);
    if (!frame) {
      Fail(failure, Failure::kCryptoError);
      return std::nullopt;
    }
    const auto code = usm::AuthenticationCode(keys->auth, keys->authKey.view(), out, failure);
    if (!code) return std::nullopt;
    const auto offset = static_cast<std::size_t>(frame->authParameters.data() - out.data());
    std::copy(code->begin(), code->end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return out;
}

Decoded DecodeMessage(ByteView datagram, const LocalizedKeys* keys) {
  Decoded decoded;
  const auto frame = ReadFrame(datagram);
  if (!frame) return decoded;  // kMalformed
  Message& m = decoded.message;
  m.msgId = static_cast<std::int32_t>(frame->msgId);
  m.maxSize = static_cast<std::int32_t>(frame->maxSize);
  m.flags = frame->flags;
  m.engine.engineId.assign(frame->engineId.begin(), frame->engineId.end());
  m.engine.boots = static_cast<std::int32_t>(frame->boots);
  m.engine.time = static_cast<std::int32_t>(frame->time);
  m.userName.assign(frame->userName.begin(), frame->userName.end());

  const bool auth = (frame->flags & flag::kAuth) != 0;
  const bool priv = (frame->flags & flag::kPriv) != 0;
  if (auth) {
    if (keys == nullptr || keys->level == SecurityLevel::kNoAuthNoPriv ||
        (priv && keys->level != SecurityLevel::kAuthPriv)) {
      decoded.failure = Failure::kUnexpectedSecurityLevel;
      return decoded;
    }
    if (m.userName != keys->userName) {
      decoded.failure = Failure::kWrongUser;
      return decoded;
    }
    if (!Equal(frame->engineId, keys->engineId)) {
      decoded.failure = Failure::kWrongEngine;
      return decoded;
    }
    if (frame->authParameters.size() != usm::AuthParametersLength(keys->auth)) {
      decoded.failure = Failure::kWrongDigest;
      return decoded;
    }
    Bytes zeroed(frame->whole.begin(), frame->whole.end());
    const auto offset =
        static_cast<std::size_t>(frame->authParameters.data() - frame->whole.data());
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(offset), frame->authParameters.size(),
                std::uint8_t{0});
    Failure why = Failure::kWrongDigest;
    if (!usm::CodeMatches(keys->auth, keys->authKey.view(), zeroed, frame->authParameters, &why)) {
      decoded.failure = why;
      return decoded;
    }
  }

  std::optional<ScopedPdu> scoped;
  usm::SecretBytes plaintext;
  if (priv) {
    Failure why = Failure::kDecryptionFailed;
    auto decrypted = usm::Decrypt(
        keys->priv, keys->privKey, static_cast<std::uint32_t>(frame->boots),
        static_cast<std::uint32_t>(frame->time), frame->privParameters, frame->data, &why);
    if (!decrypted) {
      decoded.failure = why;
      return decoded;
    }
    plaintext = std::move(*decrypted);
    scoped = ReadScopedPdu(plaintext.view());
    if (!scoped) {
      decoded.failure = Failure::kDecryptionFailed;
      return decoded;
    }
  } else {
    scoped = ReadScopedPdu(frame->data);
    if (!scoped) return decoded;  // kMalformed
  }
  m.contextEngineId.assign(scoped->contextEngineId.begin(), scoped->contextEngineId.end());
  m.contextName.assign(scoped->contextName.begin(), scoped->contextName.end());
  m.pdu = std::move(scoped->pdu);
  decoded.failure = Failure::kNone;
  return decoded;
}

Bytes EncodeDiscoveryRequest(std::int32_t msgId, std::int32_t requestId) {
  Message message;
  message.msgId = msgId;
  message.flags = flag::kReportable;
  message.pdu.type = tag::kGetRequest;
  message.pdu.requestId = requestId;
  // Without security it cannot fail.
  return EncodeMessage(message, nullptr, 0).value_or(Bytes());
}

std::optional<Bytes> EncodeGetRequest(const LocalizedKeys& keys, std::int32_t engineBoots,
                                      std::int32_t engineTime, std::int32_t msgId,
                                      std::int32_t requestId, const std::vector<std::string>& oids,
                                      std::uint64_t saltCounter, Failure* failure) {
  Message message;
  message.msgId = msgId;
  message.flags = static_cast<std::uint8_t>(flag::kReportable | LevelFlags(keys.level));
  message.engine = {keys.engineId, engineBoots, engineTime};
  message.userName = keys.userName;
  message.contextEngineId = keys.engineId;
  message.contextName = keys.contextName;
  message.pdu.type = tag::kGetRequest;
  message.pdu.requestId = requestId;
  for (const std::string& oid : oids) message.pdu.bindings.push_back({oid, ber::Value::Null()});
  return EncodeMessage(message, &keys, saltCounter, failure);
}

Response DecodeResponse(ByteView datagram, const LocalizedKeys* keys, std::string_view oid) {
  Response response;
  Decoded decoded = DecodeMessage(datagram, keys);
  const Message& m = decoded.message;
  response.failure = decoded.failure;
  if (decoded.failure != Failure::kMalformed) {
    response.msgId = m.msgId;
    response.engine = m.engine;
  }
  if (decoded.failure != Failure::kNone) return response;
  response.authenticated = (m.flags & flag::kAuth) != 0;

  if (m.pdu.type == tag::kReport) {
    response.report =
        m.pdu.bindings.empty() ? ReportReason::kOther : ReasonOfReportOid(m.pdu.bindings[0].oid);
    if (!m.pdu.bindings.empty()) response.reportOid = m.pdu.bindings[0].oid;
    response.reply.requestId = m.pdu.requestId;
    return response;
  }
  const std::uint8_t expected = keys == nullptr ? std::uint8_t{0} : LevelFlags(keys->level);
  if ((m.flags & (flag::kAuth | flag::kPriv)) != expected) {
    response.failure = Failure::kUnexpectedSecurityLevel;
    return response;
  }
  if (m.pdu.type != tag::kGetResponse) {
    response.failure = Failure::kMalformed;
    return response;
  }
  response.reply = ber::DecodeReplyPdu(m.pdu, oid);
  return response;
}

std::optional<std::int64_t> PeekMsgId(ber::ByteView datagram) {
  std::size_t pos = 0;
  if (!ber::SkipHeader(datagram, pos, 0xFF, tag::kSequence)) return std::nullopt;
  ber::Reader message(datagram.subspan(pos));
  ber::Reader version;
  ber::Reader header;
  ber::Reader msgId;
  if (!message.Read(tag::kInteger, version) ||
      ber::DecodeInteger(version.bytes()) != ber::version::kV3 ||
      !message.Read(tag::kSequence, header) || !header.Read(tag::kInteger, msgId)) {
    return std::nullopt;
  }
  return ber::DecodeInteger(msgId.bytes());
}

}  // namespace upsprobe::v3
