// Many SNMP gets in flight from one thread, over SNMPv1, v2c or v3 and IPv4
// or IPv6. Each host's objects are asked all at once, each object its own
// GetRequest with its own request-id and deadline, over one connected UDP
// socket per host; as many hosts at a time as the descriptor limit allows,
// the rest wait their turn. An SNMPv3 host is first asked for its engine
// (discovery), which the engine then remembers with the user's keys
// localised to it. The reader and the exporter read through it, and the
// window for a host it has credentials for; the window's own SNMPv1 reads
// go through GetSNMPValue.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query.h"
#include "engine/reason.h"
#include "net/address.h"
#include "net/lookup.h"
#include "snmp/security.h"

namespace upsprobe {

// Hosts read at the same time unless told otherwise; the descriptor budget
// may allow fewer.
inline constexpr std::size_t kDefaultHostsInFlight = 1024;

// SNMPv3 agents whose engine is remembered at most, the least recently used
// forgotten first: an exporter's targets are chosen by its callers.
inline constexpr std::size_t kAgentsRemembered = 4096;

struct EngineOptions {
  std::uint16_t port = kSNMPPort;
  // How long each attempt waits for its reply.
  std::chrono::milliseconds timeout = kSNMPTimeout;
  // Attempts after the first, each a new request with a new request-id,
  // sent when the one before timed out. A late reply to an earlier attempt
  // still counts.
  unsigned retries = 0;
  // Hosts in flight at most, at least one.
  std::size_t maxHostsInFlight = kDefaultHostsInFlight;
};

// The gets of one host, by address.
struct HostGets {
  IpAddress address;
  std::string community;
  std::vector<std::string> oids;
  // This host's own port and time per attempt; 0: the engine's.
  std::uint16_t port = 0;
  std::chrono::milliseconds timeout{0};
  // How to ask; nullptr: SNMPv1 with `community`.
  std::shared_ptr<const SnmpSecurity> security = nullptr;
};

// What became of one host's gets.
struct HostAnswers {
  // One per OID, in the order asked, each as QuerySNMP would have said it.
  std::vector<QueryResult> results;
  // When the host's reading started (its first request went out, or its
  // name was looked up when the lookup failed), and how long it took until
  // the last get had its answer or its reason.
  std::chrono::system_clock::time_point started;
  std::chrono::nanoseconds duration{};
};

// An event loop (epoll) over the sockets of the hosts in flight. Add hosts,
// then Run until they are all done; a long-running caller may Add again,
// also from within `done`, and Run again. A service runs Serve on a thread
// of its own and Posts hosts to it from any thread.
class SNMPEngine {
 public:
  using Done = std::function<void(HostAnswers)>;

  explicit SNMPEngine(EngineOptions options);
  ~SNMPEngine();
  SNMPEngine(const SNMPEngine&) = delete;
  SNMPEngine& operator=(const SNMPEngine&) = delete;

  // Queues one host's gets; `done` is called from Run once each of them has
  // a value or a reason.
  void Add(HostGets gets, Done done);
  // Sends, waits and receives until every host added has been done.
  void Run();

  // Queues one host's gets from any thread, waking Serve.
  void Post(HostGets gets, Done done);
  // Runs until Stop is called and every host posted before it is done.
  void Serve();
  // Ends Serve once the hosts in flight are done; from any thread.
  void Stop();

  // SNMPv3 agents whose engine and keys are remembered now (at most
  // kAgentsRemembered); from any thread.
  std::size_t AgentsRemembered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The gets of one host, by name.
struct HostQuery {
  std::string host;
  std::string community;
  std::vector<std::string> oids;
  std::shared_ptr<const SnmpSecurity> security = nullptr;  // nullptr: SNMPv1 with `community`
  // Called once `oids` have their results: further OIDs to ask the same
  // host, in a round of their own whose results follow the first's; none
  // when it returns none.
  std::function<std::vector<std::string>(const std::vector<QueryResult>&)> next = nullptr;
};

// The answers of two rounds of one host's as one: the second's results
// after the first's, the time from the first's start to the second's end.
HostAnswers Joined(HostAnswers first, HostAnswers second);

// Looks every distinct name up once through `lookup`, bounded by the
// timeout, then reads all hosts through one engine. One answer per host, in
// order; a host whose name was not found has that reason for every OID.
std::vector<HostAnswers> QueryHosts(const std::vector<HostQuery>& hosts,
                                    const EngineOptions& options,
                                    const HostLookup& lookup = LookUpHosts);

}  // namespace upsprobe
