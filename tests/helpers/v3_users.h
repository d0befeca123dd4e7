// SNMPv3 users for tests: the agents are told of them and the readers ask
// as them, so each test names a user once.
#pragma once

#include <string>

#include "snmp/credentials.h"

namespace upsprobe::testing {

// An SNMPv3 user of `name`, at `level`, with these protocols and
// passphrases.
Credentials V3User(std::string name, SecurityLevel level, AuthProtocol auth, PrivProtocol priv,
                   std::string authPassphrase = "auth passphrase",
                   std::string privPassphrase = "priv passphrase");

// The user each agent of the peer suites serves: "shaaes", SHA and AES at
// authPriv, with the passphrases "an auth passphrase" and "a priv
// passphrase".
Credentials ShaAesUser();

}  // namespace upsprobe::testing
