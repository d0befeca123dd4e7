// Agents written by others, and our own simulator, as peers on loopback
// ports of their own, each with its files in a temporary folder of its own
// and stopped when destroyed. (Net-SNMP's snmpd is in snmpd.h.)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "helpers/agent.h"
#include "helpers/child_process.h"
#include "helpers/temp_dir.h"
#include "snmp/ber.h"
#include "snmp/credentials.h"

namespace upsprobe::testing {

// An agent run as a child on a free loopback UDP port, up once it answers
// an SNMPv3 discovery; another port is tried when one is taken.
class ChildV3Agent : public Agent {
 public:
  ~ChildV3Agent() override;
  bool running() const override { return process_ != nullptr; }
  std::uint16_t port() const override { return port_; }
  // Its standard error.
  std::string why() const override;

 protected:
  // `name` for why().
  explicit ChildV3Agent(std::string name) : name_(std::move(name)) {}
  // Starts it with the command line `argvFor` gives for a port (none: it
  // cannot start) and waits up to `startLimit` for it to answer.
  void Start(const std::function<std::vector<std::string>(std::uint16_t)>& argvFor,
             const std::map<std::string, std::string>& environment,
             std::chrono::milliseconds startLimit);
  // Its own folder, for the files it reads and writes.
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string name_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// Whether snmpsim's agent (package snmpsim) is installed.
bool SnmpsimAvailable();

// snmpsim's snmpsimd (on pysnmp) serving `objects` from a recording
// (.snmprec) to `user`, SHA and AES at authPriv; as nobody when the test
// runs as root, which snmpsimd refuses to stay.
class Snmpsim : public ChildV3Agent {
 public:
  Snmpsim(const std::map<std::string, ber::Value>& objects, const Credentials& user);

  // snmpsimd serving each recording of `recordings` (.snmprec files) over
  // SNMPv1 and v2c to the community of its name: NAME.snmprec answers the
  // community NAME, as snmpsim serves real cards' walks.
  explicit Snmpsim(const std::vector<std::string>& recordings);

 private:
  // Runs snmpsimd over the folder `data` with `options` added.
  void Run(const std::string& data, std::vector<std::string> options);
};

// Whether node and the npm net-snmp package in `modules` are installed.
bool NodeNetSnmpAvailable(const std::string& modules);

// The npm net-snmp package's agent (tests/peers/net-snmp/agent.js in
// `peerDir`, the package in `modules`) serving `objects` to `user`, SHA and
// AES at authPriv.
class NodeNetSnmpAgent : public ChildV3Agent {
 public:
  NodeNetSnmpAgent(const std::string& peerDir, const std::string& modules,
                   const std::map<std::string, ber::Value>& objects, const Credentials& user);
};

// upsprobe-sim on a loopback port it picks itself, which its first log line
// names.
class SimProcess : public Agent {
 public:
  // `argv` whole; `served` the pattern of what the first log line says it
  // serves on ("127\\.0\\.0\\.1", "127\\.20\\.0\\.0/22").
  SimProcess(std::vector<std::string> argv, const std::string& served,
             std::map<std::string, std::string> environment = {});
  bool running() const override { return port_ != 0; }
  std::uint16_t port() const override { return port_; }
  // Its log so far.
  std::string why() const override { return ReadFile(log()); }
  ChildProcess& process() { return *process_; }
  std::string log() const { return dir_.File("sim.log"); }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// The simulator `sim` on 127.0.0.1 (seed 5) serving `user` at authPriv,
// its passphrases from the environment; `extra` options after.
std::unique_ptr<SimProcess> StartV3Sim(const std::string& sim, const Credentials& user,
                                       const std::vector<std::string>& extra = {});

}  // namespace upsprobe::testing
