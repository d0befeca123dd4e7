// How a request says who asks, made from credentials once and shared by
// every host that uses them.
#pragma once

#include <memory>
#include <string>

#include "snmp/credentials.h"
#include "snmp/usm.h"

namespace upsprobe {

// It holds no passphrase: an SNMPv3 user's are stretched into keys when it
// is made.
struct SnmpSecurity {
  SnmpVersion version = SnmpVersion::kV1;
  std::string community;                        // versions 1 and 2c
  std::shared_ptr<const usm::MasterKeys> keys;  // version 3
};

// The security of `credentials`; for SNMPv3 the user's master keys, the
// costly stretch, made here once. nullptr with `failure` set when the keys
// cannot be made. The caller wipes its passphrases when done with them.
std::shared_ptr<const SnmpSecurity> MakeSecurity(const Credentials& credentials,
                                                 usm::KeyFailure* failure = nullptr);

}  // namespace upsprobe
