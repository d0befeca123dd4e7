// Many SNMP gets in flight from one thread, over SNMPv1, v2c or v3 and IPv4
// or IPv6. Each host's objects are asked all at once, each object its own
// GetRequest with its own request-id and deadline, over one connected UDP
// socket per host; as many hosts at a time as the descriptor limit allows,
// the rest wait their turn. An SNMPv3 host is first asked for its engine
// (discovery), which the engine then remembers with the user's keys
// localised to it. The window's blocking GetSNMPValue does not use it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "snmp/address.h"
#include "snmp/credentials.h"
#include "snmp/snmp.h"
#include "snmp/usm.h"

namespace upsprobe {

// Hosts read at the same time unless told otherwise; the descriptor budget
// may allow fewer.
inline constexpr std::size_t kDefaultHostsInFlight = 1024;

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

// How a host's requests say who asks. Made once per set of credentials and
// shared by every host that uses them; it holds no passphrase: an SNMPv3
// user's are stretched into keys when it is made.
struct SnmpSecurity {
  SnmpVersion version = SnmpVersion::kV1;
  std::string community;                        // versions 1 and 2c
  std::shared_ptr<const usm::MasterKeys> keys;  // version 3
};

// The security of `credentials`; for SNMPv3 the user's master keys, the
// costly stretch, made here once. nullptr with `failure` set when the keys
// cannot be made. The caller wipes its passphrases when done with them.
std::shared_ptr<const SnmpSecurity> MakeSecurity(const Credentials& credentials,
                                                 usm::Failure* failure = nullptr);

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

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A host's address, or why there is none (kHostNotResolvable or
// kLookupTimeout).
struct HostAddress {
  IpAddress address;
  QueryError error = QueryError::kNone;
};

// Looks every name up at the same time, each one once, and waits at most
// `timeout` for all of them: IPv4 and IPv6 (only those the machine has an
// address of), the first answer; an address (a dotted quad, an IPv6
// address bare or in brackets) is taken as it stands without a lookup. One
// result per name, in order.
std::vector<HostAddress> LookUpHosts(const std::vector<std::string>& names,
                                     std::chrono::milliseconds timeout);
using HostLookup = std::function<std::vector<HostAddress>(const std::vector<std::string>& names,
                                                          std::chrono::milliseconds timeout)>;

// The gets of one host, by name.
struct HostQuery {
  std::string host;
  std::string community;
  std::vector<std::string> oids;
  std::shared_ptr<const SnmpSecurity> security = nullptr;  // nullptr: SNMPv1 with `community`
};

// Looks every distinct name up once through `lookup`, bounded by the
// timeout, then reads all hosts through one engine. One answer per host, in
// order; a host whose name was not found has that reason for every OID.
std::vector<HostAnswers> QueryHosts(const std::vector<HostQuery>& hosts,
                                    const EngineOptions& options,
                                    const HostLookup& lookup = LookUpHosts);

// Raises the soft limit of open descriptors to the hard limit, as far as
// the system allows.
void RaiseDescriptorLimit();

// How many more descriptors may be opened: the soft limit less those open
// now and a margin for the rest of the program; at least one.
std::size_t DescriptorBudget();

}  // namespace upsprobe
