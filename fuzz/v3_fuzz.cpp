// Feeds arbitrary octets to the SNMPv3 reply path, twice: as a whole
// datagram (header, security parameters, Reports, a digest that will not
// match), and as the scoped PDU inside a message that is rightly
// authenticated and encrypted for a known user, so the decrypted octets
// reach the scoped-PDU and PDU readers too. Nothing may crash, read out of
// bounds or hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "snmp/v3.h"

namespace {

using namespace upsprobe;

// Keys made once: the stretch costs a megabyte of hashing per passphrase.
struct FuzzUser {
  v3::LocalizedKeys keys;
  std::int32_t boots = 3;
  std::int32_t time = 1234;
};

FuzzUser MakeUser(SecurityLevel level, AuthProtocol auth, PrivProtocol priv) {
  Credentials user;
  user.username = "upsprobe";
  user.securityLevel = level;
  user.authProtocol = auth;
  user.authPassword = "auth passphrase";
  user.privProtocol = priv;
  user.privPassword = "priv passphrase";
  // The golden messages' engine ID.
  const std::vector<std::uint8_t> engineId = {0x80, 0x00, 0x1F, 0x88, 0x04, 0x75,
                                              0x70, 0x73, 0x2D, 0x6C, 0x61, 0x62};
  auto keys = usm::LocalizedKeys::Make(user, engineId);
  if (!keys) __builtin_trap();
  return {std::move(*keys)};
}

const std::vector<FuzzUser>& Users() {
  static const std::vector<FuzzUser> users = [] {
    std::vector<FuzzUser> made;
    made.push_back(
        MakeUser(SecurityLevel::kAuthPriv, AuthProtocol::kSha256, PrivProtocol::kAes128));
    made.push_back(MakeUser(SecurityLevel::kAuthPriv, AuthProtocol::kMd5, PrivProtocol::kDes));
    made.push_back(MakeUser(SecurityLevel::kAuthNoPriv, AuthProtocol::kSha1, PrivProtocol::kNone));
    return made;
  }();
  return users;
}

// A message of `user` whose scoped PDU is `scoped`, whatever it holds:
// encrypted when the user has privacy, then authenticated.
std::vector<std::uint8_t> Wrap(const FuzzUser& user, ber::ByteView scoped) {
  namespace tag = ber::tag;
  const v3::LocalizedKeys& keys = user.keys;
  const bool priv = keys.level == SecurityLevel::kAuthPriv;
  const auto boots = static_cast<std::uint32_t>(user.boots);
  const auto time = static_cast<std::uint32_t>(user.time);
  std::vector<std::uint8_t> privParameters;
  std::vector<std::uint8_t> data;
  if (priv) {
    privParameters = usm::PrivacyParameters(keys.priv, boots, 42);
    const auto encrypted =
        usm::Encrypt(keys.priv, keys.privKey, boots, time, privParameters, scoped);
    if (!encrypted) __builtin_trap();
    ber::AppendElement(data, tag::kOctetString, *encrypted);
  } else {
    data.assign(scoped.begin(), scoped.end());
  }
  const std::size_t codeLength = usm::AuthParametersLength(keys.auth);
  std::vector<std::uint8_t> parameters;
  ber::AppendElement(parameters, tag::kOctetString, keys.engineId);
  ber::AppendElement(parameters, tag::kInteger, ber::EncodeInteger(user.boots));
  ber::AppendElement(parameters, tag::kInteger, ber::EncodeInteger(user.time));
  ber::AppendElement(
      parameters, tag::kOctetString,
      {reinterpret_cast<const std::uint8_t*>(keys.userName.data()), keys.userName.size()});
  ber::AppendElement(parameters, tag::kOctetString, std::vector<std::uint8_t>(codeLength, 0));
  ber::AppendElement(parameters, tag::kOctetString, privParameters);
  std::vector<std::uint8_t> parametersElement;
  ber::AppendElement(parametersElement, tag::kSequence, parameters);
  const std::uint8_t flags = priv ? 0x03 : 0x01;
  std::vector<std::uint8_t> global;
  ber::AppendElement(global, tag::kInteger, ber::EncodeInteger(7));
  ber::AppendElement(global, tag::kInteger, ber::EncodeInteger(65507));
  ber::AppendElement(global, tag::kOctetString, {&flags, 1});
  ber::AppendElement(global, tag::kInteger, ber::EncodeInteger(3));
  std::vector<std::uint8_t> body;
  ber::AppendElement(body, tag::kInteger, ber::EncodeInteger(3));
  ber::AppendElement(body, tag::kSequence, global);
  ber::AppendElement(body, tag::kOctetString, parametersElement);
  body.insert(body.end(), data.begin(), data.end());
  std::vector<std::uint8_t> message;
  ber::AppendElement(message, tag::kSequence, body);
  const auto code = usm::AuthenticationCode(keys.auth, keys.authKey.view(), message);
  if (!code) __builtin_trap();
  // The zeroed code is the only run of its length at the end of the
  // parameters: find it from the back of the header.
  const std::size_t headerEnd = message.size() - data.size();
  const std::size_t codeEnd = headerEnd - (2 + privParameters.size());
  std::copy(code->begin(), code->end(),
            message.begin() + static_cast<std::ptrdiff_t>(codeEnd - codeLength));
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ber::ByteView input(data, size);
  const char* const oid = "1.3.6.1.2.1.1.5.0";
  (void)v3::DecodeResponse(input, nullptr, oid);
  (void)v3::DecodeMessage(input, nullptr);
  for (const FuzzUser& user : Users()) {
    (void)v3::DecodeResponse(input, &user.keys, oid);
    // The scoped PDU inside a message the user's keys accept.
    if (size < 4096) {
      const auto wrapped = Wrap(user, input);
      const auto response = v3::DecodeResponse(wrapped, &user.keys, oid);
      // It is authentic: only the scoped PDU can be wrong.
      if (response.failure == usm::Failure::kWrongDigest) __builtin_trap();
    }
  }
  return 0;
}
