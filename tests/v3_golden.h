// The golden SNMPv3 authPriv request, and everything it is made from, for
// the unit tests and for the peers that dissect it.
#pragma once

#include <cstdint>

#include "snmp/credentials.h"

namespace upsprobe::v3::golden {

inline constexpr const char* kUserName = "upsprobe";
inline constexpr const char* kAuthPassphrase = "auth passphrase";
inline constexpr const char* kPrivPassphrase = "priv passphrase";
// Engine ID in the text format: enterprise 8072 (Net-SNMP), format 4,
// "ups-lab".
inline constexpr const char* kEngineId = "80 00 1F 88 04 75 70 73 2D 6C 61 62";
inline constexpr std::int32_t kBoots = 3;
inline constexpr std::int32_t kTime = 1234;
inline constexpr std::int32_t kMsgId = 2000;
inline constexpr std::int32_t kRequestId = 0x11223344;
inline constexpr std::uint64_t kSaltCounter = 0x1122334455667788u;

// The user of the golden request: SHA-256 and AES-128.
inline Credentials User() {
  Credentials user;
  user.version = SnmpVersion::kV3;
  user.username = kUserName;
  user.securityLevel = SecurityLevel::kAuthPriv;
  user.authProtocol = AuthProtocol::kSha256;
  user.authPassword = kAuthPassphrase;
  user.privProtocol = PrivProtocol::kAes128;
  user.privPassword = kPrivPassphrase;
  return user;
}

// A GetRequest of sysName by User() to kEngineId. The ciphertext and digest
// were computed apart from this code, in Python with hashlib, hmac and the
// cryptography package (AES-128-CFB) from the layout below; tshark
// authenticates, decrypts and dissects it (tshark_v3_peer_test).
inline constexpr const char* kAuthPrivRequest = R"(
  30 81 8D                                  # message SEQUENCE, 141 octets
     02 01 03                               # msgVersion 3
     30 0F                                  # msgGlobalData
        02 02 07 D0                         # msgID 2000
        02 03 00 FF E3                      # msgMaxSize 65507
        04 01 07                            # msgFlags: reportable, priv, auth
        02 01 03                            # msgSecurityModel: user-based
     04 45                                  # msgSecurityParameters
        30 43                               # UsmSecurityParameters
           04 0C 80 00 1F 88 04 75 70 73 2D 6C 61 62   # authoritative engine ID
           02 01 03                         # engine boots 3
           02 02 04 D2                      # engine time 1234
           04 08 75 70 73 70 72 6F 62 65    # user name "upsprobe"
           04 18 A6 0E CE DB 20 0B 6D 69 A4 11 E5 3C   # HMAC-SHA-256-192
                 33 5B 85 FD 25 90 92 02 24 EE 33 9A
           04 08 11 22 33 44 55 66 77 88    # privacy parameters: the salt
     04 30                                  # encryptedPDU, 48 octets of
        21 11 92 73 9F C0 73 68 55 28 B3 16 # 30 2E                  scoped PDU
        D8 82 9E 17 42 24 65 70 84 18 C8 B5 #   04 0C 80 00 ... 62   context engine ID
        D0 FD 61 9C A8 A1 2C 33 1E 5A D4 EB #   04 00                context name
        BD E2 6C C7 D3 3A DF 80 AF 0D A6 C3 #   A0 1C 02 04 11 22 33 44 ... 05 00  GetRequest
)";

}  // namespace upsprobe::v3::golden
