// The user-based security model's cryptography for SNMPv3: keys from
// passphrases, localised to one engine; the truncated HMAC that
// authenticates a message; DES-CBC and AES-128-CFB privacy. Every primitive
// comes from OpenSSL 3. Key material lives only in SecretBytes, which wipes
// it when it goes; no failure text carries a secret.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/credentials.h"

namespace upsprobe::usm {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Why a user's keys could not be made: said once, when the credentials
// are read or the keys localised. The text of each names the step, never a
// key or passphrase.
enum class KeyFailure {
  kNone,
  kPassphraseTooShort,  // under 8 octets: agents refuse such users
  kMissingProtocol,     // the security level needs a protocol the user has none of
  kCipherUnavailable,   // OpenSSL cannot provide it (DES needs the legacy provider)
  kCryptoError,         // OpenSSL failed otherwise
};
const char* KeyFailureText(KeyFailure failure);

// Why a message could not be made with keys that were, or why a message
// received was not taken: said per message.
enum class Failure {
  kNone,
  kMalformed,                // not a message, or not one of SNMPv3 with the user-based model
  kUnexpectedSecurityLevel,  // a reply at another level than asked
  kWrongUser,                // an authenticated message for another user
  kWrongEngine,              // an authenticated message from another engine than the keys'
  kWrongDigest,              // the message's digest is not the one its keys give
  kDecryptionFailed,         // the decrypted scoped PDU is not one
  kCryptoError,              // OpenSSL failed with keys that were made
};
const char* FailureText(Failure failure);

// Octets that are wiped when destroyed or overwritten. Move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  ByteView view() const { return bytes_; }
  // The first `count` octets (all of them when there are fewer).
  ByteView first(std::size_t count) const { return view().first(std::min(count, size())); }
  void resize(std::size_t size);

 private:
  void Wipe();
  std::vector<std::uint8_t> bytes_;
};

// Overwrites the passphrases in `credentials` and empties them: for the
// owner of the credentials once the keys are made.
void WipePassphrases(Credentials& credentials);

// The digest length of the protocol's hash (16 for MD5, 20 for SHA-1, 28,
// 32, 48, 64 for SHA-224 to SHA-512); 0 for kNone.
std::size_t DigestLength(AuthProtocol protocol);
// The length of msgAuthenticationParameters: the HMAC truncated to 12
// octets (HMAC-MD5-96, HMAC-SHA-96), 16, 24, 32, 48 for SHA-224 to
// SHA-512; 0 for kNone.
std::size_t AuthParametersLength(AuthProtocol protocol);

// The password-to-key stretch: the passphrase repeated to 1,048,576 octets
// and digested. Empty optional with `failure` set when it cannot be made.
std::optional<SecretBytes> PasswordToKey(AuthProtocol protocol, std::string_view passphrase,
                                         KeyFailure* failure = nullptr);
// The key localised to an engine: digest(key || engineID || key).
std::optional<SecretBytes> LocalizeKey(AuthProtocol protocol, ByteView key, ByteView engineId,
                                       KeyFailure* failure = nullptr);

// A user's keys before localisation: the costly stretch, done once per set
// of credentials and shared by every engine the user is known to.
struct MasterKeys {
  std::string userName;
  std::string contextName;
  SecurityLevel level = SecurityLevel::kNoAuthNoPriv;
  AuthProtocol auth = AuthProtocol::kNone;
  PrivProtocol priv = PrivProtocol::kNone;
  SecretBytes authKey;  // empty below authNoPriv
  SecretBytes privKey;  // empty below authPriv; stretched with the auth protocol's hash

  static std::optional<MasterKeys> Make(const Credentials& credentials,
                                        KeyFailure* failure = nullptr);
};

// A user's keys localised to one engine, with what else a message needs of
// the user: made once per engine (after discovery) and kept while the
// engine ID stays the same.
struct LocalizedKeys {
  std::string userName;
  std::string contextName;
  SecurityLevel level = SecurityLevel::kNoAuthNoPriv;
  AuthProtocol auth = AuthProtocol::kNone;
  PrivProtocol priv = PrivProtocol::kNone;
  Bytes engineId;
  SecretBytes authKey;  // the HMAC key: the whole localised key
  SecretBytes privKey;  // the whole localised privacy key; ciphers take what they need

  static std::optional<LocalizedKeys> Make(const MasterKeys& master, ByteView engineId,
                                           KeyFailure* failure = nullptr);
  static std::optional<LocalizedKeys> Make(const Credentials& credentials, ByteView engineId,
                                           KeyFailure* failure = nullptr);
};

// The truncated HMAC of `message` with the localised auth key, as it goes
// into msgAuthenticationParameters.
std::optional<Bytes> AuthenticationCode(AuthProtocol protocol, ByteView key, ByteView message,
                                        Failure* failure = nullptr);

// Whether `code` is the truncated HMAC of `message`, compared in constant
// time.
bool CodeMatches(AuthProtocol protocol, ByteView key, ByteView message, ByteView code,
                 Failure* failure = nullptr);

// The privacy parameters (the salt sent with the message): for DES the
// engine's boots then the low 32 bits of `counter`; for AES the 64 bits of
// `counter`.
Bytes PrivacyParameters(PrivProtocol protocol, std::uint32_t engineBoots, std::uint64_t counter);

// Encrypts a scoped PDU: DES-CBC (key the first 8 octets of the localised
// privacy key, IV its last 8 of 16 XOR the salt; the plaintext padded to a
// multiple of 8) or AES-128-CFB (key the first 16 octets, IV engine boots,
// engine time, salt).
std::optional<Bytes> Encrypt(PrivProtocol protocol, const SecretBytes& privKey,
                             std::uint32_t engineBoots, std::uint32_t engineTime,
                             ByteView privParameters, ByteView plaintext,
                             Failure* failure = nullptr);
// The reverse; DES may leave up to 7 octets of padding at the end.
std::optional<SecretBytes> Decrypt(PrivProtocol protocol, const SecretBytes& privKey,
                                   std::uint32_t engineBoots, std::uint32_t engineTime,
                                   ByteView privParameters, ByteView ciphertext,
                                   Failure* failure = nullptr);

}  // namespace upsprobe::usm
