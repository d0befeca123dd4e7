// An SNMPv3 exchange with an agent on a loopback port, made here on the
// codec alone and blocking: discovery, then one GET. And the same read by
// Net-SNMP's snmpget, for comparing the two readers on one agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/child_process.h"
#include "helpers/temp_dir.h"
#include "snmp/ber.h"
#include "snmp/credentials.h"
#include "snmp/v3.h"

namespace upsprobe::testing {

// Sends one datagram to 127.0.0.1:`port` and waits up to `wait` for one
// back; nothing on silence.
std::optional<ber::Bytes> ExchangeUdp(std::uint16_t port, const ber::Bytes& request,
                                      std::chrono::milliseconds wait = std::chrono::seconds(2));

// What a discovery and a GET as one user gave.
struct V3Read {
  std::optional<v3::Response> discovery;                // nothing: no answer to it
  bool answered = false;                                // whether the GET got a reply
  usm::KeyFailure keyFailure = usm::KeyFailure::kNone;  // the user's keys could not be made
  usm::Failure failure = usm::Failure::kNone;
  v3::ReportReason report = v3::ReportReason::kNone;
  std::map<std::string, std::optional<std::string>> values;  // by OID, when answered
};
// Discovery, then one GET of every OID of `oids` as `user`, `clockSkew`
// seconds off the engine time discovery gave.
V3Read ReadV3(std::uint16_t port, const Credentials& user, const std::vector<std::string>& oids,
              std::int32_t clockSkew = 0);

// Net-SNMP's snmpget -v3 as `user` for `oids` on 127.0.0.1:`port`, its
// files in `home`; each value's text (quotes around strings taken off,
// time ticks as a number) by OID, or its error text in `error`.
std::optional<std::map<std::string, std::string>> NetSnmpGetV3(const TempDir& home,
                                                               std::uint16_t port,
                                                               const Credentials& user,
                                                               const std::vector<std::string>& oids,
                                                               std::string* error = nullptr);

// Waits up to `timeout` until an SNMPv3 agent on the port answers a
// discovery request; false when it never does.
bool WaitForV3Agent(std::uint16_t port, ChildProcess& agent, std::chrono::milliseconds timeout);

}  // namespace upsprobe::testing
