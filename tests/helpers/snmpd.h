// Net-SNMP as a real peer: its agent snmpd serving given objects on a
// loopback port, and its reader snmpget. Every Net-SNMP process gets its
// persistent and configuration folders inside the test's own temporary
// folder and loads no MIB files, so it neither reads nor writes anything
// of the machine's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/agent.h"
#include "helpers/child_process.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"
#include "snmp/ber.h"
#include "snmp/credentials.h"

namespace upsprobe::testing {

// Whether snmpd and snmpget are installed; tests that need them skip when
// they are not.
bool NetSnmpAvailable();

// The environment for a Net-SNMP process whose own files live in `home`.
std::map<std::string, std::string> NetSnmpEnvironment(const TempDir& home);

// Runs snmpget with `args` (after "-m '' -r 0"), its files in `home`.
CommandResult RunSnmpget(const TempDir& home, const std::vector<std::string>& args);

using ::upsprobe::NetSnmpUsers;
// snmpget's options that read as `user` over SNMPv3 (-v3 -l LEVEL -u USER
// and its protocols and passphrases).
std::vector<std::string> SnmpgetV3Options(const Credentials& user);

// A Net-SNMP snmpd on a loopback address that serves `objects` to the
// program's community, and to `users` over SNMPv3, stopped when destroyed.
class Snmpd : public Agent {
 public:
  // On `port`, or on a free port of its own when it is 0 (another is tried
  // when one is taken before snmpd binds it).
  explicit Snmpd(const std::map<std::string, ber::Value>& objects,
                 std::string address = "127.0.0.1", std::uint16_t port = 0)
      : Snmpd(objects, std::vector<Credentials>(), std::move(address), port) {}
  // `moreConfig`: further snmpd.conf lines (another community, ...).
  Snmpd(const std::map<std::string, ber::Value>& objects, const std::vector<Credentials>& users,
        std::string address = "127.0.0.1", std::uint16_t port = 0,
        const std::string& moreConfig = "");
  ~Snmpd() override;

  // False when the agent did not come up; why() then says why.
  bool running() const override { return process_ != nullptr; }
  std::string why() const override;
  const std::string& address() const { return address_; }
  std::uint16_t port() const override { return port_; }

  // The value snmpget reads for `oid`, in its quick numeric form with
  // string quotes and an OID's leading dot taken off; nothing when it
  // fails, with its standard error in `error`.
  std::optional<std::string> SnmpGet(const std::string& oid, std::string* error = nullptr) const;

 private:
  bool Start(std::uint16_t port);

  TempDir home_;
  std::string address_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace upsprobe::testing
