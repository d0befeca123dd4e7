// Keys of the user-based security model against published and
// independently computed vectors; the ciphers' edges.
#include "snmp/usm.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "helpers/child_process.h"
#include "helpers/hex.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_users.h"

namespace upsprobe::usm {
namespace {

using testing::Hex;
using testing::ToHex;

Bytes Copy(const SecretBytes& secret) { return Bytes(secret.view().begin(), secret.view().end()); }

// The engine ID of RFC 3414's key examples.
const Bytes kEngineId = Hex("00 00 00 00 00 00 00 00 00 00 00 02");

struct KeyCase {
  AuthProtocol protocol;
  const char* name;
  const char* master;     // the stretched passphrase
  const char* localized;  // localised to kEngineId
};

// Passphrase "maplesyrup". MD5 and SHA-1 (both keys) are printed in
// RFC 3414 A.3.1 and A.3.2. The SHA-2 keys were computed apart from this
// code with Python's hashlib:
//   def p2k(h, pw): return hashlib.new(h, (pw * 104858)[:1048576]).digest()
//   def loc(h, ku, e): return hashlib.new(h, ku + e + ku).digest()
//   loc("sha256", p2k("sha256", b"maplesyrup"), bytes.fromhex("00" * 11 + "02"))
// and the SHA-256 one is confirmed by Net-SNMP's snmpd accepting our
// messages for a SHA-256 user (snmpd_v3_peer_test).
const KeyCase kKeyCases[] = {
    {AuthProtocol::kMd5, "MD5", "9f af 32 83 88 4e 92 83 4e bc 98 47 d8 ed d9 63",
     "52 6f 5e ed 9f cc e2 6f 89 64 c2 93 07 87 d8 2b"},
    {AuthProtocol::kSha1, "SHA-1", "9f b5 cc 03 81 49 7b 37 93 52 89 39 ff 78 8d 5d 79 14 52 11",
     "66 95 fe bc 92 88 e3 62 82 23 5f c7 15 1f 12 84 97 b3 8f 3f"},
    {AuthProtocol::kSha224, "SHA-224",
     "28 2a 58 67 ee 9a ac 63 9a d5 9d f9 57 2c 7d 3a c0 fb c1 3a 90 5b 6d f0 7d bb f0 0b",
     "0b d8 82 7c 6e 29 f8 06 5e 08 e0 92 37 f1 77 e4 10 f6 9b 90 e1 78 2b e6 82 07 56 74"},
    {AuthProtocol::kSha256, "SHA-256",
     "ab 51 01 4d 1e 07 7f 60 17 df 2b 12 be e5 f5 aa 72 99 31 77 e9 bb 56 9c 4d ff 5a 4c a0 b4 "
     "af ac",
     "89 82 e0 e5 49 e8 66 db 36 1a 6b 62 5d 84 cc cc 11 16 2d 45 3e e8 ce 3a 64 45 c2 d6 77 6f "
     "0f 8b"},
    {AuthProtocol::kSha384, "SHA-384",
     "e0 6e cc df 2c 68 a0 6e d0 34 72 3c 9c 26 e0 db 3b 66 9e 1e 2e fe d4 91 50 b5 53 77 a2 e9 "
     "8f 38 3c 86 fb 83 68 57 44 46 54 b2 87 c9 3f 51 ff 64",
     "3b 29 8f 16 16 4a 11 18 42 79 d5 43 2b f1 69 e2 d2 a4 83 07 de 02 b3 d3 f7 e2 b4 f3 6e b6 "
     "f0 45 5a 53 68 9a 39 37 ee a0 73 19 a6 33 d2 cc ba 78"},
    {AuthProtocol::kSha512, "SHA-512",
     "7e 43 96 de 5a ad c7 7b e8 53 81 9b 98 c9 40 62 65 b3 a9 c3 7c c3 17 65 69 84 7a 4e 4f 6f "
     "ba 63 dd 3a 73 d0 49 24 d3 1a 63 f9 5a 60 1f 93 85 af 6b e4 ed 1b 37 f8 7d 04 0f 7c 6e d6 "
     "f8 d3 8a 91",
     "22 a5 a3 6c ed fc c0 85 80 7a 12 8d 7b c6 c2 38 21 67 ad 6c 0d bc 5f df f8 56 74 0f 3d 84 "
     "c0 99 ad 1e a8 7a 8d b0 96 71 4d 97 88 bd 54 40 47 c9 02 1e 42 29 ce 27 e4 c0 a6 92 50 ad "
     "fc ff bb 0b"},
};

TEST(Keys, PasswordToKeyAndLocalisationMatchTheVectors) {
  for (const auto& c : kKeyCases) {
    const auto master = PasswordToKey(c.protocol, "maplesyrup");
    ASSERT_TRUE(master) << c.name;
    EXPECT_EQ(ToHex(Copy(*master)), ToHex(Hex(c.master))) << c.name;
    const auto localized = LocalizeKey(c.protocol, master->view(), kEngineId);
    ASSERT_TRUE(localized) << c.name;
    EXPECT_EQ(ToHex(Copy(*localized)), ToHex(Hex(c.localized))) << c.name;
    EXPECT_EQ(localized->size(), DigestLength(c.protocol)) << c.name;
  }
}

TEST(Keys, LocalizedKeysFromCredentials) {
  Credentials user = testing::V3User("ups", SecurityLevel::kAuthPriv, AuthProtocol::kSha256,
                                     PrivProtocol::kAes128, "maplesyrup", "maplesyrup");
  KeyFailure failure = KeyFailure::kNone;
  const auto master = MasterKeys::Make(user, &failure);
  ASSERT_TRUE(master) << KeyFailureText(failure);
  const auto keys = LocalizedKeys::Make(*master, kEngineId, &failure);
  ASSERT_TRUE(keys) << KeyFailureText(failure);
  // Both keys are made with the auth protocol's hash.
  EXPECT_EQ(ToHex(Copy(keys->authKey)), ToHex(Hex(kKeyCases[3].localized)));
  EXPECT_EQ(ToHex(Copy(keys->privKey)), ToHex(Hex(kKeyCases[3].localized)));
  EXPECT_EQ(keys->engineId, kEngineId);

  // Below authPriv no privacy key is made, below authNoPriv no key at all.
  user.securityLevel = SecurityLevel::kAuthNoPriv;
  const auto authOnly = LocalizedKeys::Make(user, kEngineId);
  ASSERT_TRUE(authOnly);
  EXPECT_FALSE(authOnly->authKey.empty());
  EXPECT_TRUE(authOnly->privKey.empty());
  user.securityLevel = SecurityLevel::kNoAuthNoPriv;
  const auto none = LocalizedKeys::Make(user, kEngineId);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->authKey.empty());
}

TEST(Keys, CredentialsThatMakeNoKeys) {
  const Credentials user = testing::V3User("ups", SecurityLevel::kAuthPriv, AuthProtocol::kSha1,
                                           PrivProtocol::kDes, "long enough", "p4ss");

  struct Case {
    const char* name;
    void (*change)(Credentials&);
    KeyFailure failure;
  };
  const Case cases[] = {
      {"a short privacy passphrase", [](Credentials&) {}, KeyFailure::kPassphraseTooShort},
      {"an empty authentication passphrase", [](Credentials& c) { c.authPassword.clear(); },
       KeyFailure::kPassphraseTooShort},
      {"authPriv without a privacy protocol",
       [](Credentials& c) {
         c.privPassword = "long enough";
         c.privProtocol = PrivProtocol::kNone;
       },
       KeyFailure::kMissingProtocol},
      {"authNoPriv without an auth protocol",
       [](Credentials& c) {
         c.securityLevel = SecurityLevel::kAuthNoPriv;
         c.authProtocol = AuthProtocol::kNone;
       },
       KeyFailure::kMissingProtocol},
  };
  for (const auto& c : cases) {
    Credentials changed = user;
    c.change(changed);
    KeyFailure failure = KeyFailure::kNone;
    EXPECT_FALSE(LocalizedKeys::Make(changed, kEngineId, &failure)) << c.name;
    EXPECT_EQ(failure, c.failure) << c.name;
    // The text names the step, never the secret.
    const std::string text = KeyFailureText(failure);
    for (const std::string& secret : {changed.authPassword, changed.privPassword}) {
      if (!secret.empty()) {
        EXPECT_EQ(text.find(secret), std::string::npos) << c.name;
      }
    }
  }
}

TEST(Keys, SecretsAreEmptyOnceMovedOrWiped) {
  SecretBytes a(Hex("01 02 03"));
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_EQ(b.size(), 3u);
  b.resize(5);
  EXPECT_EQ(ToHex(Copy(b)), "01 02 03 00 00");
  b = SecretBytes(Hex("09"));
  EXPECT_EQ(ToHex(Copy(b)), "09");

  Credentials user;
  user.username = "ups";
  user.authPassword = "auth passphrase";
  user.privPassword = "priv passphrase";
  WipePassphrases(user);
  EXPECT_TRUE(user.authPassword.empty());
  EXPECT_TRUE(user.privPassword.empty());
  EXPECT_EQ(user.username, "ups");
}

// The truncated HMACs against RFC 2202's and RFC 4231's first test case
// (key 0x0b * 20 or 16, "Hi There"), cut to the length each protocol sends.
TEST(Authentication, TruncatedHmacs) {
  const std::string message = "Hi There";
  const ByteView data(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  struct Case {
    AuthProtocol protocol;
    std::size_t keyLength;
    const char* code;
  };
  const Case cases[] = {
      {AuthProtocol::kMd5, 16, "92 94 72 7A 36 38 BB 1C 13 F4 8E F8"},
      {AuthProtocol::kSha1, 20, "B6 17 31 86 55 05 72 64 E2 8B C0 B6"},
      {AuthProtocol::kSha224, 20, "89 6F B1 12 8A BB DF 19 68 32 10 7C D4 9D F3 3F"},
      {AuthProtocol::kSha256, 20,
       "B0 34 4C 61 D8 DB 38 53 5C A8 AF CE AF 0B F1 2B 88 1D C2 00 C9 83 3D A7"},
      {AuthProtocol::kSha384, 20,
       "AF D0 39 44 D8 48 95 62 6B 08 25 F4 AB 46 90 7F 15 F9 DA DB E4 10 1E C6 82 AA 03 4C 7C EB "
       "C5 9C"},
      {AuthProtocol::kSha512, 20,
       "87 AA 7C DE A5 EF 61 9D 4F F0 B4 24 1A 1D 6C B0 23 79 F4 E2 CE 4E C2 78 7A D0 B3 05 45 E1 "
       "7C DE DA A8 33 B7 D6 B8 A7 02 03 8B 27 4E AE A3 F4 E4"},
  };
  for (const auto& c : cases) {
    const Bytes key(c.keyLength, 0x0b);
    const auto code = AuthenticationCode(c.protocol, key, data);
    ASSERT_TRUE(code);
    EXPECT_EQ(ToHex(*code), c.code);
    EXPECT_EQ(code->size(), AuthParametersLength(c.protocol));
    EXPECT_TRUE(CodeMatches(c.protocol, key, data, *code));
    Bytes wrong = *code;
    wrong.back() ^= 1;
    Failure failure = Failure::kNone;
    EXPECT_FALSE(CodeMatches(c.protocol, key, data, wrong, &failure));
    EXPECT_EQ(failure, Failure::kWrongDigest);
    EXPECT_FALSE(CodeMatches(c.protocol, key, data, ByteView(*code).first(code->size() - 1)));
  }
}

TEST(Privacy, RoundTripsAndRefusesBadInput) {
  const SecretBytes key(Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
  const Bytes plaintext = Hex("30 0B 04 00 04 00 A0 05 02 01 07 30 00");  // 13 octets
  for (const PrivProtocol protocol : {PrivProtocol::kDes, PrivProtocol::kAes128}) {
    const Bytes salt = PrivacyParameters(protocol, 5, 0x0102030405060708u);
    const auto encrypted = Encrypt(protocol, key, 5, 77, salt, plaintext);
    ASSERT_TRUE(encrypted);
    // DES pads to whole blocks; AES in CFB mode keeps the length.
    EXPECT_EQ(encrypted->size(), protocol == PrivProtocol::kDes ? 16u : 13u);
    const auto decrypted = Decrypt(protocol, key, 5, 77, salt, *encrypted);
    ASSERT_TRUE(decrypted);
    EXPECT_EQ(ToHex(Bytes(decrypted->view().begin(), decrypted->view().begin() + 13)),
              ToHex(plaintext));
    Failure failure = Failure::kNone;
    EXPECT_FALSE(Decrypt(protocol, key, 5, 77, ByteView(salt).first(7), *encrypted, &failure));
    EXPECT_EQ(failure, Failure::kDecryptionFailed);
  }
  EXPECT_EQ(ToHex(PrivacyParameters(PrivProtocol::kDes, 5, 0x0102030405060708u)),
            "00 00 00 05 05 06 07 08");
  EXPECT_EQ(ToHex(PrivacyParameters(PrivProtocol::kAes128, 5, 0x0102030405060708u)),
            "01 02 03 04 05 06 07 08");
  Failure failure = Failure::kNone;
  EXPECT_FALSE(Decrypt(PrivProtocol::kDes, key, 0, 0, Bytes(8), Bytes(12), &failure))
      << "DES needs whole blocks";
  EXPECT_EQ(failure, Failure::kDecryptionFailed);
}

// Without OpenSSL's legacy provider there is no DES: keys for a DES user
// are refused with a clear reason, and AES users are not affected. The
// provider is loaded once per process, so the check runs in a child of
// this test program whose OpenSSL finds no provider modules.
TEST(Privacy, DesWithoutTheLegacyProviderIsAClearFailure) {
  const char* const kChild = "UPSPROBE_TEST_WITHOUT_LEGACY_PROVIDER";
  if (std::getenv(kChild) == nullptr) {
    const testing::TempDir noModules;
    const auto result = testing::RunCommand(
        {{"/proc/self/exe", "--gtest_filter=Privacy.DesWithoutTheLegacyProviderIsAClearFailure"},
         {{kChild, "1"}, {"OPENSSL_MODULES", noModules.path()}}});
    EXPECT_TRUE(result.ok()) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    return;
  }
  Credentials user =
      testing::V3User("ups", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kDes);
  KeyFailure failure = KeyFailure::kNone;
  EXPECT_FALSE(LocalizedKeys::Make(user, kEngineId, &failure));
  EXPECT_EQ(failure, KeyFailure::kCipherUnavailable);
  EXPECT_NE(std::string(KeyFailureText(failure)).find("legacy provider"), std::string::npos);
  user.privProtocol = PrivProtocol::kAes128;
  EXPECT_TRUE(LocalizedKeys::Make(user, kEngineId, &failure)) << KeyFailureText(failure);
}

}  // namespace
}  // namespace upsprobe::usm
