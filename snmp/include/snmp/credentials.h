// How a request proves who asks: a community for SNMPv1 and v2c, a user of
// the user-based security model for SNMPv3. Secrets live only here and in
// the keys made from them; nothing prints them.
#pragma once

#include <string>

namespace upsprobe {

enum class SnmpVersion { kV1, kV2c, kV3 };

enum class SecurityLevel { kNoAuthNoPriv, kAuthNoPriv, kAuthPriv };

enum class AuthProtocol { kNone, kMd5, kSha1, kSha224, kSha256, kSha384, kSha512 };

enum class PrivProtocol { kNone, kDes, kAes128 };

struct Credentials {
  SnmpVersion version = SnmpVersion::kV1;
  std::string community;  // versions 1 and 2c

  // Version 3.
  std::string username;
  SecurityLevel securityLevel = SecurityLevel::kNoAuthNoPriv;
  AuthProtocol authProtocol = AuthProtocol::kNone;
  std::string authPassword;
  PrivProtocol privProtocol = PrivProtocol::kNone;
  std::string privPassword;
  std::string contextName;
};

}  // namespace upsprobe
