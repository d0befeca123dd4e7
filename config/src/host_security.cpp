#include "config/host_security.h"

#include "base/core_dumps.h"
#include "config/config.h"
#include "ups/catalogue.h"

namespace upsprobe {

namespace {

SecurityChoice Refused(std::string error, bool needsV3User = false) {
  SecurityChoice choice;
  choice.error = std::move(error);
  choice.needsV3User = needsV3User;
  return choice;
}

}  // namespace

SecurityChoice ChooseSecurities(const std::vector<std::string>& hosts,
                                const SecurityOptions& options) {
  const std::string& version = options.snmpVersion;
  const std::string& authName = options.authName;
  if (options.community && (version == "3" || !authName.empty())) {
    return Refused("--community is for --snmp-version 1 and 2c without --auth");
  }
  const auto path = FindConfigPath(options.configFile);
  if (!path) return Refused(path.error);
  std::optional<Securities> configured;
  if (!path.value->empty()) {
    ForbidCoreDumps();  // before the file's secrets are in memory
    auto config = LoadConfig(*path.value);
    if (!config) return Refused(config.error);
    configured.emplace(*config.value);
  } else if (!authName.empty()) {
    return Refused("--auth " + authName + " needs a configuration file, and none was found");
  }

  SecurityChoice choice;
  choice.securities.resize(hosts.size());
  // --mib for every host; else what the configuration says of each.
  choice.mibs.assign(hosts.size(), options.mib.value_or(Mib::kAuto));
  if (!options.mib && configured) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      choice.mibs[i] = configured->MibOf(hosts[i], options.port, options.port);
    }
  }
  const bool givenCommunity =
      authName.empty() && (version == "1" || version == "2c" || options.community);
  if (givenCommunity) {
    Credentials credentials;
    credentials.version = version == "2c" ? SnmpVersion::kV2c : SnmpVersion::kV1;
    credentials.community = options.community.value_or(std::string(kCommunity));
    choice.securities.assign(hosts.size(), MakeSecurity(credentials));
    return choice;
  }
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (configured) {
      auto found = configured->For(hosts[i], authName, options.port, options.port);
      if (!found) return Refused(found.error);
      choice.securities[i] = *found.value;
    }
    const SnmpVersion asked =
        choice.securities[i] != nullptr ? choice.securities[i]->version : SnmpVersion::kV1;
    if (version == "3" && asked != SnmpVersion::kV3) {
      return Refused("--snmp-version 3 needs an SNMPv3 user", true);
    }
    if ((version == "1" || version == "2c") && !authName.empty() &&
        asked != (version == "2c" ? SnmpVersion::kV2c : SnmpVersion::kV1)) {
      return Refused("the auth " + authName + " is not of --snmp-version " + version);
    }
  }
  return choice;
}

}  // namespace upsprobe
