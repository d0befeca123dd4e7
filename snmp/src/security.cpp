#include "snmp/security.h"

namespace upsprobe {

std::shared_ptr<const SnmpSecurity> MakeSecurity(const Credentials& credentials,
                                                 usm::KeyFailure* failure) {
  auto security = std::make_shared<SnmpSecurity>();
  security->version = credentials.version;
  if (credentials.version != SnmpVersion::kV3) {
    security->community = credentials.community;
    return security;
  }
  auto keys = usm::MasterKeys::Make(credentials, failure);
  if (!keys) return nullptr;
  security->keys = std::make_shared<const usm::MasterKeys>(std::move(*keys));
  return security;
}

}  // namespace upsprobe
