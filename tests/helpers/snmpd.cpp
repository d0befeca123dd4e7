#include "helpers/snmpd.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/query.h"
#include "helpers/ports.h"
#include "sim/known_ups.h"
#include "ups/catalogue.h"

namespace upsprobe::testing {

using namespace std::chrono_literals;

bool NetSnmpAvailable() { return Installed("snmpd") && Installed("snmpget"); }

std::map<std::string, std::string> NetSnmpEnvironment(const TempDir& home) {
  return {{"SNMP_PERSISTENT_DIR", home.File("persistent")},
          {"SNMPCONFPATH", home.File("conf")},
          {"MIBS", ""}};
}

CommandResult RunSnmpget(const TempDir& home, const std::vector<std::string>& args) {
  ChildOptions options{{"snmpget", "-m", "", "-r", "0"}, NetSnmpEnvironment(home), "", ""};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return RunCommand(options);
}

std::vector<std::string> SnmpgetV3Options(const Credentials& user) {
  std::vector<std::string> options = {"-v3", "-u", user.username, "-l"};
  switch (user.securityLevel) {
    case SecurityLevel::kNoAuthNoPriv:
      options.emplace_back("noAuthNoPriv");
      return options;
    case SecurityLevel::kAuthNoPriv:
      options.emplace_back("authNoPriv");
      break;
    case SecurityLevel::kAuthPriv:
      options.emplace_back("authPriv");
      break;
  }
  options.insert(options.end(),
                 {"-a", NetSnmpAuthName(user.authProtocol), "-A", user.authPassword});
  if (user.securityLevel == SecurityLevel::kAuthPriv) {
    options.insert(options.end(), {"-x", user.privProtocol == PrivProtocol::kDes ? "DES" : "AES",
                                   "-X", user.privPassword});
  }
  return options;
}

Snmpd::Snmpd(const std::map<std::string, ber::Value>& objects,
             const std::vector<Credentials>& users, std::string address, std::uint16_t port,
             const std::string& moreConfig)
    : address_(std::move(address)) {
  std::ofstream(home_.File("snmpd.conf"))
      << NetSnmpConfig(objects) << NetSnmpUsers(users) << moreConfig;
  if (port != 0) {
    Start(port);
    return;
  }
  for (int attempt = 0; attempt < 5 && !running(); ++attempt) Start(UnusedUdpPort());
}

bool Snmpd::Start(std::uint16_t port) {
  port_ = port;
  const std::string endpoint = "udp:" + address_ + ":" + std::to_string(port_);
  auto process = std::make_unique<ChildProcess>(
      ChildOptions{{"snmpd", "-f", "-Lf", home_.File("snmpd.log"), "-C", "-c",
                    home_.File("snmpd.conf"), "-p", home_.File("snmpd.pid"), endpoint},
                   NetSnmpEnvironment(home_),
                   "",
                   ""});
  if (!process->started()) return false;
  // Up when it answers; before it binds, the query ends at once with
  // port-unreachable, and it exits at once when the endpoint is taken.
  const tSNMPRec probe{kReadings[0].oid, kCommunity, address_};
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline && process->Running()) {
    if (!QuerySNMPValue(probe, port_, 100ms).empty()) {
      process_ = std::move(process);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Snmpd::~Snmpd() {
  if (process_) process_->Stop(SIGTERM);
}

std::string Snmpd::why() const {
  return "snmpd on " + address_ + ":" + std::to_string(port_) + " did not answer; its log:\n" +
         ReadFile(home_.File("snmpd.log"));
}

std::optional<std::string> Snmpd::SnmpGet(const std::string& oid, std::string* error) const {
  const auto result = RunSnmpget(home_, {"-v1", "-c", kCommunity, "-t", "5", "-On", "-Oqvt",
                                         address_ + ":" + std::to_string(port_), "." + oid});
  if (!result.ok()) {
    if (error != nullptr) *error = result.err;
    return std::nullopt;
  }
  std::string text = result.out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  } else if (text.size() >= 2 && text[0] == '.' && text[1] >= '0' && text[1] <= '9') {
    text.erase(0, 1);  // OBJECT IDENTIFIER values are printed with a leading dot
  }
  return text;
}

}  // namespace upsprobe::testing
