#include "snmp/usm.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/wipe.h"

namespace upsprobe::usm {

namespace {

// Owners of OpenSSL objects, freed by their own function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD, EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC, EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using LibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, Deleter<OSSL_LIB_CTX, OSSL_LIB_CTX_free>>;

void UnloadProvider(OSSL_PROVIDER* provider) { OSSL_PROVIDER_unload(provider); }
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, Deleter<OSSL_PROVIDER, UnloadProvider>>;

// DES lives in OpenSSL 3's legacy provider. It is loaded, with the default
// provider beside it, into a library context of its own, so the rest of
// the process keeps OpenSSL's defaults.
class LegacyProviders {
 public:
  LegacyProviders() : context_(OSSL_LIB_CTX_new()) {
    if (!context_) return;
    legacy_.reset(OSSL_PROVIDER_load(context_.get(), "legacy"));
    default_.reset(OSSL_PROVIDER_load(context_.get(), "default"));
    // A missing provider module leaves its reasons on the thread's queue.
    ERR_clear_error();
  }
  // Nothing when the legacy provider could not be loaded.
  OSSL_LIB_CTX* context() const { return legacy_ && default_ ? context_.get() : nullptr; }

 private:
  LibCtxPtr context_;
  ProviderPtr legacy_;
  ProviderPtr default_;
};

OSSL_LIB_CTX* LegacyContext() {
  static const LegacyProviders providers;
  return providers.context();
}

template <typename Why>
void Fail(Why* failure, Why why) {
  if (failure != nullptr) *failure = why;
}

// What each authentication protocol is made of (RFC 3414, RFC 7860): the
// OpenSSL digest, its length, and the truncated HMAC's. Adding a protocol
// is its name row in credentials.h and its row here.
struct AuthProtocolRow {
  AuthProtocol protocol;
  const char* digest;
  std::size_t digestLength;
  std::size_t codeLength;  // msgAuthenticationParameters
};
constexpr std::array kAuthProtocols = {
    AuthProtocolRow{AuthProtocol::kNone, nullptr, 0, 0},
    AuthProtocolRow{AuthProtocol::kMd5, "MD5", 16, 12},
    AuthProtocolRow{AuthProtocol::kSha1, "SHA1", 20, 12},
    AuthProtocolRow{AuthProtocol::kSha224, "SHA2-224", 28, 16},
    AuthProtocolRow{AuthProtocol::kSha256, "SHA2-256", 32, 24},
    AuthProtocolRow{AuthProtocol::kSha384, "SHA2-384", 48, 32},
    AuthProtocolRow{AuthProtocol::kSha512, "SHA2-512", 64, 48},
};

// Each privacy protocol's cipher, whether it needs OpenSSL's legacy
// provider, and how many octets of the localised key are its key.
struct PrivProtocolRow {
  PrivProtocol protocol;
  const char* cipher;
  bool legacy;
  std::size_t keyOctets;
};
constexpr std::array kPrivProtocols = {
    PrivProtocolRow{PrivProtocol::kNone, nullptr, false, 0},
    PrivProtocolRow{PrivProtocol::kDes, "DES-CBC", true, 8},
    PrivProtocolRow{PrivProtocol::kAes128, "AES-128-CFB", false, 16},
};

template <typename Rows>
constexpr bool InEnumOrder(const Rows& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<std::size_t>(rows[i].protocol) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(kAuthProtocols) && kAuthProtocols.size() == kAuthProtocolNames.size() + 1,
              "one row per authentication protocol, in enum order");
static_assert(InEnumOrder(kPrivProtocols) && kPrivProtocols.size() == kPrivProtocolNames.size() + 1,
              "one row per privacy protocol, in enum order");

const AuthProtocolRow& RowOf(AuthProtocol protocol) {
  const auto at = static_cast<std::size_t>(protocol);
  return at < kAuthProtocols.size() ? kAuthProtocols[at] : kAuthProtocols[0];
}
const PrivProtocolRow& RowOf(PrivProtocol protocol) {
  const auto at = static_cast<std::size_t>(protocol);
  return at < kPrivProtocols.size() ? kPrivProtocols[at] : kPrivProtocols[0];
}

const char* DigestName(AuthProtocol protocol) { return RowOf(protocol).digest; }

MdPtr FetchDigest(AuthProtocol protocol, KeyFailure* failure) {
  const char* name = DigestName(protocol);
  if (name == nullptr) {
    Fail(failure, KeyFailure::kMissingProtocol);
    return nullptr;
  }
  MdPtr md(EVP_MD_fetch(nullptr, name, nullptr));
  if (!md) {
    ERR_clear_error();
    Fail(failure, KeyFailure::kCipherUnavailable);
  }
  return md;
}

// The digest of the parts, one after another.
std::optional<SecretBytes> Digest(AuthProtocol protocol, std::initializer_list<ByteView> parts,
                                  KeyFailure* failure) {
  const MdPtr md = FetchDigest(protocol, failure);
  if (!md) return std::nullopt;
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  SecretBytes out(static_cast<std::size_t>(EVP_MD_get_size(md.get())));
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1;
  for (const ByteView part : parts) {
    ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == out.size();
  if (!ok) {
    ERR_clear_error();
    Fail(failure, KeyFailure::kCryptoError);
    return std::nullopt;
  }
  return out;
}

std::optional<SecretBytes> Hmac(AuthProtocol protocol, ByteView key, ByteView message,
                                Failure* failure) {
  const char* digest = DigestName(protocol);
  if (digest == nullptr) {
    Fail(failure, Failure::kUnexpectedSecurityLevel);
    return std::nullopt;
  }
  const MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const MacCtxPtr ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end()};
  SecretBytes out(DigestLength(protocol));
  std::size_t length = 0;
  const bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx.get(), message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) == 1 &&
                  length == out.size();
  if (!ok) {
    ERR_clear_error();
    Fail(failure, Failure::kCryptoError);
    return std::nullopt;
  }
  return out;
}

CipherPtr FetchCipher(PrivProtocol protocol, KeyFailure* failure) {
  const PrivProtocolRow& row = RowOf(protocol);
  if (row.cipher == nullptr) {
    Fail(failure, KeyFailure::kMissingProtocol);
    return nullptr;
  }
  OSSL_LIB_CTX* context = row.legacy ? LegacyContext() : nullptr;
  CipherPtr cipher;
  if (!row.legacy || context != nullptr)
    cipher.reset(EVP_CIPHER_fetch(context, row.cipher, nullptr));
  if (!cipher) {
    ERR_clear_error();
    Fail(failure, KeyFailure::kCipherUnavailable);
  }
  return cipher;
}

constexpr std::size_t kDesBlock = 8;

// Key and IV of the protocol for one message; false when the parameters
// or the key are too short.
bool KeyAndIv(PrivProtocol protocol, const SecretBytes& privKey, std::uint32_t boots,
              std::uint32_t time, ByteView salt, SecretBytes& key, SecretBytes& iv) {
  if (salt.size() != 8) return false;
  if (protocol == PrivProtocol::kDes) {
    // The first 8 octets of the 16 are the key, the last 8 the pre-IV.
    if (privKey.size() < 16) return false;
    key = SecretBytes(privKey.first(RowOf(protocol).keyOctets));
    iv = SecretBytes(8);
    for (std::size_t i = 0; i < 8; ++i) {
      iv.data()[i] = static_cast<std::uint8_t>(privKey.data()[8 + i] ^ salt[i]);
    }
    return true;
  }
  const std::size_t keyOctets = RowOf(protocol).keyOctets;
  if (privKey.size() < keyOctets) return false;
  key = SecretBytes(privKey.first(keyOctets));
  iv = SecretBytes(16);
  for (int i = 0; i < 4; ++i) {
    iv.data()[i] = static_cast<std::uint8_t>(boots >> (24 - 8 * i));
    iv.data()[4 + i] = static_cast<std::uint8_t>(time >> (24 - 8 * i));
  }
  std::copy(salt.begin(), salt.end(), iv.data() + 8);
  return true;
}

// Runs the cipher over `in` into `out` (sized as `in`).
bool Cipher(PrivProtocol protocol, const SecretBytes& privKey, std::uint32_t boots,
            std::uint32_t time, ByteView salt, ByteView in, std::uint8_t* out, bool encrypt,
            Failure* failure) {
  const CipherPtr cipher = FetchCipher(protocol, nullptr);
  if (!cipher) {
    // The keys were made with the cipher: it cannot be missing now.
    Fail(failure, Failure::kCryptoError);
    return false;
  }
  SecretBytes key;
  SecretBytes iv;
  if (!KeyAndIv(protocol, privKey, boots, time, salt, key, iv)) {
    Fail(failure, encrypt ? Failure::kCryptoError : Failure::kDecryptionFailed);
    return false;
  }
  const CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  const bool ok =
      ctx &&
      EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.data(), encrypt ? 1 : 0,
                         nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      in.size() <= static_cast<std::size_t>(INT32_MAX) &&
      EVP_CipherUpdate(ctx.get(), out, &written, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out + written, &last) == 1 &&
      static_cast<std::size_t>(written + last) == in.size();
  if (!ok) {
    ERR_clear_error();
    Fail(failure, Failure::kCryptoError);
  }
  return ok;
}

}  // namespace

const char* KeyFailureText(KeyFailure failure) {
  switch (failure) {
    case KeyFailure::kNone:
      return "no failure";
    case KeyFailure::kPassphraseTooShort:
      return "an SNMPv3 passphrase is shorter than 8 characters";
    case KeyFailure::kMissingProtocol:
      return "the security level needs an authentication or privacy protocol the user has not";
    case KeyFailure::kCipherUnavailable:
      return "OpenSSL does not provide the algorithm (DES needs OpenSSL's legacy provider)";
    case KeyFailure::kCryptoError:
      return "OpenSSL failed";
  }
  return "unknown failure";
}

const char* FailureText(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "no failure";
    case Failure::kCryptoError:
      return "OpenSSL failed";
    case Failure::kMalformed:
      return "not an SNMPv3 message of the user-based security model";
    case Failure::kUnexpectedSecurityLevel:
      return "the reply is not at the security level of the request";
    case Failure::kWrongUser:
      return "the reply is for another user";
    case Failure::kWrongEngine:
      return "the reply comes from another engine than the one the keys are for";
    case Failure::kWrongDigest:
      return "the reply's digest is wrong (another authentication passphrase or protocol?)";
    case Failure::kDecryptionFailed:
      return "the reply does not decrypt (another privacy passphrase or protocol?)";
  }
  return "unknown failure";
}

SecretBytes::~SecretBytes() { Wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::resize(std::size_t size) {
  if (size <= bytes_.size()) {
    WipeBytes(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
    return;
  }
  // Growing may move the octets: copy, then wipe the old place.
  std::vector<std::uint8_t> grown(size);
  std::copy(bytes_.begin(), bytes_.end(), grown.begin());
  Wipe();
  bytes_ = std::move(grown);
}

void SecretBytes::Wipe() {
  if (!bytes_.empty()) WipeBytes(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void WipePassphrases(Credentials& credentials) {
  for (std::string* secret : {&credentials.authPassword, &credentials.privPassword}) {
    if (!secret->empty()) WipeBytes(secret->data(), secret->size());
    secret->clear();
  }
}

std::size_t DigestLength(AuthProtocol protocol) { return RowOf(protocol).digestLength; }

std::size_t AuthParametersLength(AuthProtocol protocol) { return RowOf(protocol).codeLength; }

std::optional<SecretBytes> PasswordToKey(AuthProtocol protocol, std::string_view passphrase,
                                         KeyFailure* failure) {
  constexpr std::size_t kStretch = 1048576;
  constexpr std::size_t kChunk = 64;
  if (passphrase.size() < 8) {
    Fail(failure, KeyFailure::kPassphraseTooShort);
    return std::nullopt;
  }
  const MdPtr md = FetchDigest(protocol, failure);
  if (!md) return std::nullopt;
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  SecretBytes chunk(kChunk);
  bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1;
  std::size_t index = 0;
  for (std::size_t done = 0; ok && done < kStretch; done += kChunk) {
    for (std::size_t i = 0; i < kChunk; ++i) {
      chunk.data()[i] = static_cast<std::uint8_t>(passphrase[index]);
      index = index + 1 == passphrase.size() ? 0 : index + 1;
    }
    ok = EVP_DigestUpdate(ctx.get(), chunk.data(), kChunk) == 1;
  }
  SecretBytes key(DigestLength(protocol));
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), key.data(), &length) == 1 && length == key.size();
  if (!ok) {
    ERR_clear_error();
    Fail(failure, KeyFailure::kCryptoError);
    return std::nullopt;
  }
  return key;
}

std::optional<SecretBytes> LocalizeKey(AuthProtocol protocol, ByteView key, ByteView engineId,
                                       KeyFailure* failure) {
  return Digest(protocol, {key, engineId, key}, failure);
}

std::optional<MasterKeys> MasterKeys::Make(const Credentials& credentials, KeyFailure* failure) {
  MasterKeys keys;
  keys.userName = credentials.username;
  keys.contextName = credentials.contextName;
  keys.level = credentials.securityLevel;
  if (keys.level == SecurityLevel::kNoAuthNoPriv) return keys;
  keys.auth = credentials.authProtocol;
  auto authKey = PasswordToKey(keys.auth, credentials.authPassword, failure);
  if (!authKey) return std::nullopt;
  keys.authKey = std::move(*authKey);
  if (keys.level == SecurityLevel::kAuthNoPriv) return keys;
  keys.priv = credentials.privProtocol;
  if (keys.priv == PrivProtocol::kNone) {
    Fail(failure, KeyFailure::kMissingProtocol);
    return std::nullopt;
  }
  // The privacy key is stretched with the authentication protocol's hash.
  auto privKey = PasswordToKey(keys.auth, credentials.privPassword, failure);
  if (!privKey) return std::nullopt;
  keys.privKey = std::move(*privKey);
  return keys;
}

std::optional<LocalizedKeys> LocalizedKeys::Make(const MasterKeys& master, ByteView engineId,
                                                 KeyFailure* failure) {
  LocalizedKeys keys;
  keys.userName = master.userName;
  keys.contextName = master.contextName;
  keys.level = master.level;
  keys.auth = master.auth;
  keys.priv = master.priv;
  keys.engineId.assign(engineId.begin(), engineId.end());
  if (keys.level == SecurityLevel::kNoAuthNoPriv) return keys;
  auto authKey = LocalizeKey(keys.auth, master.authKey.view(), engineId, failure);
  if (!authKey) return std::nullopt;
  keys.authKey = std::move(*authKey);
  if (keys.level == SecurityLevel::kAuthNoPriv) return keys;
  auto privKey = LocalizeKey(keys.auth, master.privKey.view(), engineId, failure);
  if (!privKey) return std::nullopt;
  keys.privKey = std::move(*privKey);
  // Make sure the cipher is there now, not at the first message.
  if (!FetchCipher(keys.priv, failure)) return std::nullopt;
  return keys;
}

std::optional<LocalizedKeys> LocalizedKeys::Make(const Credentials& credentials, ByteView engineId,
                                                 KeyFailure* failure) {
  const auto master = MasterKeys::Make(credentials, failure);
  if (!master) return std::nullopt;
  return Make(*master, engineId, failure);
}

std::optional<Bytes> AuthenticationCode(AuthProtocol protocol, ByteView key, ByteView message,
                                        Failure* failure) {
  const auto mac = Hmac(protocol, key, message, failure);
  if (!mac) return std::nullopt;
  const ByteView truncated = mac->first(AuthParametersLength(protocol));
  return Bytes(truncated.begin(), truncated.end());
}

bool CodeMatches(AuthProtocol protocol, ByteView key, ByteView message, ByteView code,
                 Failure* failure) {
  const auto mac = Hmac(protocol, key, message, failure);
  if (!mac) return false;
  const std::size_t length = AuthParametersLength(protocol);
  if (code.size() != length) {
    Fail(failure, Failure::kWrongDigest);
    return false;
  }
  if (CRYPTO_memcmp(mac->data(), code.data(), length) != 0) {
    Fail(failure, Failure::kWrongDigest);
    return false;
  }
  return true;
}

Bytes PrivacyParameters(PrivProtocol protocol, std::uint32_t engineBoots, std::uint64_t counter) {
  Bytes out(8);
  const std::uint64_t salt = protocol == PrivProtocol::kDes
                                 ? (std::uint64_t{engineBoots} << 32) | (counter & 0xFFFFFFFFu)
                                 : counter;
  for (int i = 0; i < 8; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(salt >> (56 - 8 * i));
  return out;
}

std::optional<Bytes> Encrypt(PrivProtocol protocol, const SecretBytes& privKey,
                             std::uint32_t engineBoots, std::uint32_t engineTime,
                             ByteView privParameters, ByteView plaintext, Failure* failure) {
  // DES works on whole blocks: the scoped PDU is padded with zeros, which
  // the receiver's BER reading ignores.
  SecretBytes in(plaintext);
  if (protocol == PrivProtocol::kDes && in.size() % kDesBlock != 0) {
    in.resize(in.size() + kDesBlock - in.size() % kDesBlock);
  }
  Bytes out(in.size());
  if (!Cipher(protocol, privKey, engineBoots, engineTime, privParameters, in.view(), out.data(),
              true, failure)) {
    return std::nullopt;
  }
  return out;
}

std::optional<SecretBytes> Decrypt(PrivProtocol protocol, const SecretBytes& privKey,
                                   std::uint32_t engineBoots, std::uint32_t engineTime,
                                   ByteView privParameters, ByteView ciphertext, Failure* failure) {
  if (protocol == PrivProtocol::kDes && ciphertext.size() % kDesBlock != 0) {
    Fail(failure, Failure::kDecryptionFailed);
    return std::nullopt;
  }
  SecretBytes out(ciphertext.size());
  if (!Cipher(protocol, privKey, engineBoots, engineTime, privParameters, ciphertext, out.data(),
              false, failure)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace upsprobe::usm
