/*
 * Builds SNMPv3 Credentials: V3User moves its arguments into a version-3 record, and ShaAesUser is
 * one fixed authPriv user with SHA-1 and AES-128 made through it.
 */
#include "helpers/v3_users.h"

namespace upsprobe::testing {

Credentials V3User(std::string name, SecurityLevel level, AuthProtocol auth, PrivProtocol priv,
                   std::string authPassphrase, std::string privPassphrase) {
  Credentials user;
  // The version is v3 whatever the security level asked for.
  user.version = SnmpVersion::kV3;
  user.username = std::move(name);
  user.securityLevel = level;
  user.authProtocol = auth;
  user.authPassword = std::move(authPassphrase);
  user.privProtocol = priv;
  user.privPassword = std::move(privPassphrase);
  return user;
}

Credentials ShaAesUser() {
  return V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128,
                "an auth passphrase", "a priv passphrase");
}

}  // namespace upsprobe::testing
