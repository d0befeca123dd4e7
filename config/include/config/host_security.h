// Which security each host is asked with, from what a command line says
// (version, community, auth, configuration file) and what the
// configuration file says of each host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "snmp/security.h"
#include "ups/ups_mib.h"

namespace upsprobe {

struct SecurityOptions {
  std::string snmpVersion;               // "1", "2c", "3"; empty: not given
  std::optional<std::string> community;  // for versions 1 and 2c
  std::string authName;                  // empty: not given
  std::string configFile;                // empty: the usual places
  // The port every host is asked at: a configuration entry that names no
  // port stands for it.
  std::uint16_t port = 161;
  // The MIB every host is read through (--mib); nothing: the
  // configuration's `mib:` of each host, else found by itself.
  std::optional<Mib> mib;
};

struct SecurityChoice {
  // One per host, in order; nullptr: SNMPv1 with the program's community.
  std::vector<std::shared_ptr<const SnmpSecurity>> securities;
  // The MIB each host is read through, in order.
  std::vector<Mib> mibs;
  // Empty when chosen. Never holds a secret.
  std::string error;
  // The error is that SNMPv3 was asked for without an SNMPv3 user to ask
  // as: the caller shows how to write one.
  bool needsV3User = false;
  explicit operator bool() const { return error.empty(); }
};

// The MIB given, or each host's by the configuration (Mib::kAuto when it
// says none). The version and community given, for every host; else the
// configuration's auth for the host (--auth, then hosts:, then
// default_auth); else nullptr. The configuration file found is read once
// and its secrets wiped once its keys are made.
SecurityChoice ChooseSecurities(const std::vector<std::string>& hosts,
                                const SecurityOptions& options);

}  // namespace upsprobe
