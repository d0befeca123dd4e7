/*
 * Blocking loopback helpers for the SNMPv3 peer tests. ExchangeUdp sends one datagram and waits
 * for one reply. ReadV3 calls it twice: a discovery whose engine ID, boots and time then shape a
 * GET encoded with keys localized to that engine ID. NetSnmpGetV3 runs snmpget as the same user
 * and maps its values by OID, so a test can compare the two readers. WaitForV3Agent repeats
 * discovery until the agent answers or exits.
 */
#include "helpers/v3_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "helpers/snmpd.h"
#include "sim/known_ups.h"

namespace upsprobe::testing {

std::optional<ber::Bytes> ExchangeUdp(std::uint16_t port, const ber::Bytes& request,
                                      std::chrono::milliseconds wait) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      ::send(socket.get(), request.data(), request.size(), 0) !=
          static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  pollfd ready{socket.get(), POLLIN, 0};
  // A pending port-unreachable error also wakes poll, and recv then fails, so a refused port ends
  // at once; zero means silence for the whole wait.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
  // No UDP datagram is longer than 65535 octets, so recv never truncates a reply.
  ber::Bytes reply(65535);
  const ssize_t got = ::recv(socket.get(), reply.data(), reply.size(), 0);
  if (got < 0) return std::nullopt;
  reply.resize(static_cast<std::size_t>(got));
  return reply;
}

V3Read ReadV3(std::uint16_t port, const Credentials& user, const std::vector<std::string>& oids,
              std::int32_t clockSkew) {
  V3Read read;
  const auto discovered = ExchangeUdp(port, v3::EncodeDiscoveryRequest(100, 200));
  if (!discovered) return read;
  read.discovery = v3::DecodeResponse(*discovered, nullptr, "");
  const auto& engine = read.discovery->engine;
  // Keys are localized to the discovered engine ID; if they cannot be made, keyFailure says why
  // and answered stays false.
  const auto keys = usm::LocalizedKeys::Make(user, engine.engineId, &read.keyFailure);
  if (!keys) return read;
  // The engine time is shifted by clockSkew: a skew of -200 on a discovered time of 1000 sends
  // 800.
  const auto request = v3::EncodeGetRequest(*keys, engine.boots, engine.time + clockSkew, 101, 201,
                                            oids, 0x5EED, &read.failure);
  if (!request) return read;
  const auto reply = ExchangeUdp(port, *request);
  if (!reply) return read;
  // Any reply counts as answered, including a Report or one that fails to verify; failure and
  // report tell them apart.
  read.answered = true;
  for (const std::string& oid : oids) {
    const v3::Response response = v3::DecodeResponse(*reply, &*keys, oid);
    // Each OID decodes the same reply again, so failure and report end as the last decode left
    // them.
    read.failure = response.failure;
    read.report = response.report;
    read.values[oid] = response.reply.value;
  }
  return read;
}

std::optional<std::map<std::string, std::string>> NetSnmpGetV3(const TempDir& home,
                                                               std::uint16_t port,
                                                               const Credentials& user,
                                                               const std::vector<std::string>& oids,
                                                               std::string* error) {
  // No MIB files, no retries, a two-second timeout, numeric OIDs, bare values and time ticks as
  // raw numbers.
  std::vector<std::string> argv = {"snmpget", "-m", "", "-r", "0", "-t", "2", "-On", "-Oq", "-Ot"};
  const std::vector<std::string> as = SnmpgetV3Options(user);
  argv.insert(argv.end(), as.begin(), as.end());
  argv.push_back("127.0.0.1:" + std::to_string(port));
  for (const auto& oid : oids) argv.push_back("." + oid);
  const CommandResult result = RunCommand({argv, NetSnmpEnvironment(home), "", ""});
  if (!result.ok()) {
    if (error != nullptr) *error = result.err + result.out;
    return std::nullopt;
  }
  // "-Oq -On": ".OID VALUE" a line, strings in quotes.
  std::map<std::string, std::string> values;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (line.empty() || line[0] != '.' || space == std::string::npos) continue;
    std::string value = line.substr(space + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // A line .1.3.6.1.2.1.1.5.0 "ups-lab" is stored under 1.3.6.1.2.1.1.5.0 with the value
    // ups-lab.
    values[line.substr(1, space - 1)] = value;
  }
  return values;
}

bool WaitForV3Agent(std::uint16_t port, ChildProcess& agent, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each pass costs at most about 250 ms, up to 200 ms of waiting plus the pause; it stops early
  // once the agent process has exited.
  while (std::chrono::steady_clock::now() < deadline && agent.Running()) {
    if (ExchangeUdp(port, v3::EncodeDiscoveryRequest(1, 1), std::chrono::milliseconds(200))) {
      return true;
    }
    // Refused at once while nothing listens: try again a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace upsprobe::testing
