/*
 * Starts outside SNMP agents and the project's own simulator as child processes on loopback UDP
 * ports for tests. ChildV3Agent::Start draws a free port, builds the command line for it, spawns
 * the child with its output in the agent's temporary folder, and keeps the process only once
 * WaitForV3Agent sees it answer. Snmpsim and NodeNetSnmpAgent first write their data files into
 * that folder, then call Start. SimProcess instead passes port 0 and reads the port the simulator
 * chose from its log. Destroying either kind stops its child with SIGTERM, escalating to SIGKILL
 * when needed.
 */
#include "helpers/agents.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "helpers/ports.h"
#include "helpers/v3_peer.h"
#include "sim/known_ups.h"

namespace upsprobe::testing {

using namespace std::chrono_literals;

ChildV3Agent::~ChildV3Agent() {
  // process_ is set only for a child that answered; a child from a failed attempt was already
  // stopped inside Start when its local pointer was dropped.
  if (process_) process_->Stop(SIGTERM);
}

std::string ChildV3Agent::why() const {
  // Each attempt truncates the stderr file, so this shows the last attempt's output only.
  return name_ + " did not answer; its standard error:\n" + ReadFile(dir_.File("stderr"));
}

void ChildV3Agent::Start(const std::function<std::vector<std::string>(std::uint16_t)>& argvFor,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::milliseconds startLimit) {
  // Up to three attempts, each on a fresh port, get past a port taken between UnusedUdpPort
  // choosing it and the child binding it. The loop ends at the first attempt whose child answers;
  // a failed attempt's process is destroyed at the end of its iteration.
  for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
    port_ = UnusedUdpPort();
    std::vector<std::string> argv = argvFor(port_);
    // An empty command line means the agent cannot start: process_ stays null, so running() is
    // false.
    if (argv.empty()) return;
    auto process = std::make_unique<ChildProcess>(
        ChildOptions{std::move(argv), environment, dir_.File("stdout"), dir_.File("stderr")});
    if (process->started() && WaitForV3Agent(port_, *process, startLimit)) {
      process_ = std::move(process);
    }
  }
}

bool SnmpsimAvailable() { return Installed("snmpsimd"); }

namespace {

// `objects` as snmpsim's .snmprec: OID|type tag in decimal|value.
std::string Snmprec(const std::map<std::string, ber::Value>& objects) {
  std::string records;
  for (const auto& [oid, value] : objects) {
    // A value with no text form is written as an empty field. For example, the OID
    // 1.3.6.1.2.1.1.5.0 with tag 4 and text "ups1" gives "1.3.6.1.2.1.1.5.0|4|ups1".
    records += oid + "|" + std::to_string(value.type) + "|" +
               ber::ValueText(value.type, value.contents).value_or("") + "\n";
  }
  return records;
}

// `objects` as the node agent reads them: a JSON array of OID, BER type
// tag and value text. OIDs and the known values need no escapes.
std::string ObjectsJson(const std::map<std::string, ber::Value>& objects) {
  std::string json = "[";
  for (const auto& [oid, value] : objects) {
    // The size is greater than 1 only once an object follows "[", so every object except the first
    // is preceded by a comma.
    if (json.size() > 1) json += ",\n";
    json += "{\"oid\": \"" + oid + "\", \"type\": " + std::to_string(value.type) +
            ", \"value\": \"" + ber::ValueText(value.type, value.contents).value_or("") + "\"}";
  }
  return json + "]\n";
}

}  // namespace

Snmpsim::Snmpsim(const std::map<std::string, ber::Value>& objects, const Credentials& user)
    : ChildV3Agent("snmpsimd") {
  // snmpsim picks a data file by transport: UDP over IPv4 (transport ID
  // 1.3.6.1.6.1.1.0), then the reader's address.
  const std::string data = dir().File("data");
  const std::string byTransport = data + "/1.3.6.1.6.1.1.0";
  ::mkdir(data.c_str(), 0755);
  ::mkdir(byTransport.c_str(), 0755);
  std::ofstream(byTransport + "/127.0.0.1.snmprec") << Snmprec(objects);
  Run(data, {"--v3-user=" + user.username, "--v3-auth-key=" + user.authPassword,
             "--v3-auth-proto=SHA", "--v3-priv-key=" + user.privPassword, "--v3-priv-proto=AES"});
}

Snmpsim::Snmpsim(const std::vector<std::string>& recordings) : ChildV3Agent("snmpsimd") {
  const std::string data = dir().File("data");
  ::mkdir(data.c_str(), 0755);
  for (const std::string& recording : recordings) {
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so a bare file name is
    // kept whole.
    const std::string name = recording.substr(recording.rfind('/') + 1);
    std::ofstream(data + "/" + name) << ReadFile(recording);
  }
  // No v3 options are passed: these recordings are served only to the community named by each
  // file.
  Run(data, {});
}

void Snmpsim::Run(const std::string& data, std::vector<std::string> options) {
  const std::string cache = dir().File("cache");
  ::mkdir(cache.c_str(), 0755);
  std::vector<std::string> argv = {"snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                                   "--logging-method=file:" + dir().File("snmpsim.log")};
  argv.insert(argv.end(), options.begin(), options.end());
  if (::geteuid() == 0) {
    // snmpsimd refuses to stay root; nobody must read the data and write
    // the cache and log.
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    // When either account is missing, or a chown fails, Run returns before Start, so process_
    // stays null and running() is false.
    if (nobody == nullptr || nogroup == nullptr) return;
    ::chmod(dir().path().c_str(), 0755);
    for (const std::string& path : {dir().path(), cache}) {
      if (::chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) return;
    }
    argv.push_back("--process-user=nobody");
    argv.push_back("--process-group=nogroup");
  }
  // It indexes its data first: a few seconds.
  Start(
      [&argv](std::uint16_t port) {
        // argv is captured by reference; Start calls this only while Run is still executing. Each
        // call copies argv, so every attempt appends only its own port.
        auto args = argv;
        args.push_back("--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port));
        return args;
      },
      {}, 30s);
}

bool NodeNetSnmpAvailable(const std::string& modules) {
  // test -d exits with 0 only when the package folder exists.
  return Installed("node") && RunCommand({{"test", "-d", modules + "/net-snmp"}}).ok();
}

NodeNetSnmpAgent::NodeNetSnmpAgent(const std::string& peerDir, const std::string& modules,
                                   const std::map<std::string, ber::Value>& objects,
                                   const Credentials& user)
    : ChildV3Agent("the net-snmp agent") {
  const std::string objectsFile = dir().File("objects.json");
  // The file is written before Start, so it is already present on the agent's first attempt.
  std::ofstream(objectsFile) << ObjectsJson(objects);
  // NODE_PATH and the user's credentials are added as overrides on top of the test's own
  // environment.
  Start(
      [&](std::uint16_t port) {
        return std::vector<std::string>{"node", peerDir + "/agent.js", std::to_string(port),
                                        objectsFile};
      },
      {{"NODE_PATH", modules},
       {"PEER_USER", user.username},
       {"PEER_AUTH_PASSPHRASE", user.authPassword},
       {"PEER_PRIV_PASSPHRASE", user.privPassword}},
      15s);
}

SimProcess::SimProcess(std::vector<std::string> argv, const std::string& served,
                       std::map<std::string, std::string> environment) {
  // stdout goes to /dev/null and stderr to the log, and only the log is searched for the port.
  process_ = std::make_unique<ChildProcess>(
      ChildOptions{std::move(argv), std::move(environment), "", log()});
  if (!process_->started()) return;
  // The first log line names the port: "serving on 127.0.0.1 port N ...".
  const std::regex serving("serving on " + served + " port ([0-9]+) ");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The log is polled every 10 ms for up to 10 s, stopping early if the child exits. If the line
  // never appears, port_ stays 0 and running() is false, but the child keeps running until this
  // object is destroyed.
  while (std::chrono::steady_clock::now() < deadline && process_->Running()) {
    std::smatch match;
    const std::string text = ReadFile(log());
    if (std::regex_search(text, match, serving)) {
      port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::unique_ptr<SimProcess> StartV3Sim(const std::string& sim, const Credentials& user,
                                       const std::vector<std::string>& extra) {
  // "--port 0" lets the simulator choose its port, which SimProcess reads from the log.
  // PrivProtocol::kDes gives "DES"; any other value gives "AES".
  std::vector<std::string> argv = {sim,
                                   "--port",
                                   "0",
                                   "--seed",
                                   "5",
                                   "--v3-user",
                                   user.username,
                                   "--auth-protocol",
                                   NetSnmpAuthName(user.authProtocol),
                                   "--priv-protocol",
                                   user.privProtocol == PrivProtocol::kDes ? "DES" : "AES"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The escaped address makes the dots in the pattern match only literal dots.
  return std::make_unique<SimProcess>(
      argv, "127\\.0\\.0\\.1",
      std::map<std::string, std::string>{{"UPSPROBE_SIM_AUTH_PASSPHRASE", user.authPassword},
                                         {"UPSPROBE_SIM_PRIV_PASSPHRASE", user.privPassword}});
}

}  // namespace upsprobe::testing
