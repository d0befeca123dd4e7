#include "config/configured_query.h"

#include <cstdio>

#include "snmp/engine.h"
#include "support/shown_text.h"

namespace upsprobe {

ValueQuery ConfiguredQuery(std::shared_ptr<const Securities> securities, ValueQuery plain,
                           std::uint16_t port, std::chrono::milliseconds timeout) {
  return [securities = std::move(securities), plain = std::move(plain), port,
          timeout](const tSNMPRec& request) -> std::string {
    const auto security = securities->For(request.Host, "");
    if (!security) return {};  // named in the file, but its keys cannot be made
    if (*security.value == nullptr) return plain(request);
    EngineOptions options;
    options.port = port;
    options.timeout = timeout;
    const auto answers =
        QueryHosts({{request.Host, request.Community, {request.OID}, *security.value}}, options);
    if (answers.empty() || answers.front().results.empty()) return {};
    return answers.front().results.front().value;
  };
}

ValueQuery WindowQuery() {
  const auto path = FindConfigPath("");
  if (!path) {
    std::fprintf(stderr, "upsprobe: %s\n", ShownText(path.error).c_str());
    return GetSNMPValue;
  }
  if (path.value->empty()) return GetSNMPValue;
  auto config = LoadConfig(*path.value);
  if (!config) {
    std::fprintf(stderr, "upsprobe: %s\n", ShownText(config.error).c_str());
    return GetSNMPValue;
  }
  auto securities = std::make_shared<const Securities>(*config.value);
  config.value->Wipe();
  return ConfiguredQuery(std::move(securities));
}

}  // namespace upsprobe
