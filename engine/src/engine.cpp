#include "engine/engine.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <unordered_map>

#include <unistd.h>

#include "base/unique_fd.h"
#include "net/descriptors.h"
#include "random_ids.h"
#include "session.h"
#include "snmp/ber.h"
#include "snmp/v3.h"

namespace upsprobe {

namespace {

using Clock = std::chrono::steady_clock;

// One request sent: SNMPv3's msgID (0 for the others) and the request-id.
struct Attempt {
  std::int32_t msgId = 0;
  std::int32_t requestId = 0;
};

// One object's get: every attempt, the latest last.
struct Get {
  std::string oid;
  std::vector<Attempt> attempts;
  unsigned timeouts = 0;  // attempts that went unanswered
  bool settled = false;
  bool timeRetried = false;  // sent again once after a notInTimeWindow Report
};

// The deadline's `get` for a host's discovery request.
constexpr std::size_t kDiscovery = std::numeric_limits<std::size_t>::max();

struct Host {
  HostGets gets;
  SNMPEngine::Done done;
  UniqueFd socket;
  std::vector<Get> pending;
  std::vector<QueryResult> results;
  std::size_t unsettled = 0;
  std::chrono::system_clock::time_point started;
  Clock::time_point start;
  SnmpVersion version = SnmpVersion::kV1;
  std::string community;
  // SNMPv3: the engine is being asked for; the session learned and the
  // keys localised to it.
  bool discovering = false;
  bool rediscovered = false;
  std::vector<Attempt> discovery;
  unsigned discoveryTimeouts = 0;
  std::shared_ptr<AgentSession> session;
  std::shared_ptr<const usm::LocalizedKeys> keys;

  AgentSessions::Agent agent(std::uint16_t defaultPort) const {
    return {gets.address, gets.port != 0 ? gets.port : defaultPort};
  }
  bool privacy() const {
    return version == SnmpVersion::kV3 && gets.security->keys != nullptr &&
           gets.security->keys->level == SecurityLevel::kAuthPriv;
  }
};

// When an attempt of one get (or a discovery) gives up waiting.
struct Deadline {
  Clock::time_point when;
  std::uint64_t host;
  std::size_t get;      // kDiscovery for the discovery request
  std::size_t attempt;  // its index in attempts
  bool operator>(const Deadline& other) const { return when > other.when; }
};

QueryError ErrorOfLookup(LookupFailure failure) {
  return failure == LookupFailure::kTimeout ? QueryError::kLookupTimeout
                                            : QueryError::kHostNotResolvable;
}

}  // namespace

struct SNMPEngine::State {
  explicit State(EngineOptions o) : options(o) {
    std::random_device seed;
    // The privacy salt must not repeat under one key: a random start, then
    // one more per message.
    saltCounter = (std::uint64_t{seed()} << 32) | seed();
  }

  EngineOptions options;
  std::deque<std::pair<HostGets, Done>> waiting;
  // Hosts posted from other threads, and the descriptor that wakes the
  // loop for them; epoll knows it by the id 0, which no host has.
  std::mutex postedMutex;
  std::vector<std::pair<HostGets, Done>> posted;
  bool stopRequested = false;
  UniqueFd wake;
  std::unordered_map<std::uint64_t, Host> inFlight;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
  UniqueFd epoll;
  std::uint64_t nextHost = 1;
  RandomIds ids;
  std::uint64_t saltCounter = 0;
  // SNMPv3 agents' engines learned, with the keys localised to them.
  AgentSessions sessions{kAgentsRemembered};
  // sessions.size() as other threads may read it.
  std::atomic<std::size_t> sessionsKept{0};
  // Hosts that may be in flight now: the descriptor budget when Run
  // started, less while the system has no descriptor to give.
  std::size_t slots = 1;
  bool outOfDescriptors = false;
  std::array<std::uint8_t, kSNMPReceiveBufferSize> buffer{};

  // A request-id or msgID none of the host's requests has: a reply then
  // finds its request by it alone.
  std::int32_t NewRequestId(const Host& host) {
    for (;;) {
      const std::int32_t id = ids.Next();
      const auto taken = [id](const Attempt& a) { return a.requestId == id || a.msgId == id; };
      bool used = std::any_of(host.discovery.begin(), host.discovery.end(), taken);
      for (const Get& get : host.pending) {
        used = used || std::any_of(get.attempts.begin(), get.attempts.end(), taken);
      }
      if (!used) return id;
    }
  }

  void FailAll(std::pair<HostGets, Done> entry, const QueryResult& result) {
    HostAnswers answers;
    answers.started = std::chrono::system_clock::now();
    answers.results.assign(entry.first.oids.size(), result);
    entry.second(std::move(answers));
  }

  void Finish(std::uint64_t id) {
    auto node = inFlight.extract(id);
    Host& host = node.mapped();
    HostAnswers answers;
    answers.results = std::move(host.results);
    answers.started = host.started;
    answers.duration = Clock::now() - host.start;
    host.socket.Close();  // also leaves the epoll set
    outOfDescriptors = false;
    Done done = std::move(host.done);
    node = {};
    done(std::move(answers));
  }

  // Returns whether the host is still in flight.
  bool Settle(std::uint64_t id, std::size_t get, QueryResult result) {
    Host& host = inFlight.at(id);
    if (host.pending[get].settled) return true;
    host.pending[get].settled = true;
    host.results[get] = std::move(result);
    if (--host.unsettled > 0) return true;
    Finish(id);
    return false;
  }

  // Every get still waiting gets `result`; the host is done.
  void SettleAll(std::uint64_t id, const QueryResult& result) {
    const std::size_t count = inFlight.at(id).pending.size();
    for (std::size_t get = 0; get < count; ++get) {
      if (!Settle(id, get, result)) return;
    }
  }

  QueryResult Timeout(const Host& host) const {
    QueryResult result = Failed(QueryError::kTimeout);
    result.privacy = host.privacy();
    return result;
  }

  // Sends one datagram of the host's and sets its deadline. Returns whether
  // the host is still in flight.
  bool Transmit(std::uint64_t id, std::size_t get, std::size_t attempt,
                const ber::Bytes& datagram) {
    Host& host = inFlight.at(id);
    ssize_t sent = -1;
    do {
      sent = ::send(host.socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno == ECONNREFUSED) {
      // An earlier request's port-unreachable: nobody listens for any.
      SettleAll(id, Failed(QueryError::kPortUnreachable));
      return false;
    }
    if (sent < 0 || static_cast<std::size_t>(sent) != datagram.size()) {
      const QueryResult failure = Failed(QueryError::kSocketError, sent < 0 ? errno : EMSGSIZE);
      if (get == kDiscovery) {
        SettleAll(id, failure);
        return false;
      }
      return Settle(id, get, failure);
    }
    const auto timeout = host.gets.timeout.count() > 0 ? host.gets.timeout : options.timeout;
    deadlines.push({Clock::now() + timeout, id, get, attempt});
    return true;
  }

  // Returns whether the host is still in flight.
  bool Send(std::uint64_t id, std::size_t get) {
    Host& host = inFlight.at(id);
    Get& request = host.pending[get];
    Attempt attempt;
    attempt.requestId = NewRequestId(host);
    ber::Bytes datagram;
    switch (host.version) {
      case SnmpVersion::kV1:
        datagram = ber::EncodeGetRequest(request.oid, host.community, attempt.requestId);
        break;
      case SnmpVersion::kV2c:
        datagram = ber::EncodeGetRequestV2c(request.oid, host.community, attempt.requestId);
        break;
      case SnmpVersion::kV3: {
        attempt.msgId = NewRequestId(host);
        usm::Failure failure = usm::Failure::kNone;
        auto encoded = v3::EncodeGetRequest(
            *host.keys, host.session->boots(), host.session->TimeNow(), attempt.msgId,
            attempt.requestId, {request.oid}, saltCounter++, &failure);
        if (!encoded) return Settle(id, get, Failed(ReasonOfMessageFailure(failure)));
        datagram = std::move(*encoded);
        break;
      }
    }
    request.attempts.push_back(attempt);
    return Transmit(id, get, request.attempts.size() - 1, datagram);
  }

  // Sends every get not yet settled. Returns whether the host is still in
  // flight.
  bool SendAll(std::uint64_t id) {
    const std::size_t count = inFlight.at(id).pending.size();
    for (std::size_t get = 0; get < count; ++get) {
      if (inFlight.at(id).pending[get].settled) continue;
      if (!Send(id, get)) return false;
    }
    return true;
  }

  // Returns whether the host is still in flight.
  bool SendDiscovery(std::uint64_t id) {
    Host& host = inFlight.at(id);
    host.discovering = true;
    Attempt attempt;
    attempt.msgId = NewRequestId(host);
    attempt.requestId = NewRequestId(host);
    host.discovery.push_back(attempt);
    return Transmit(id, kDiscovery, host.discovery.size() - 1,
                    v3::EncodeDiscoveryRequest(attempt.msgId, attempt.requestId));
  }

  // The host's keys for the session it now has, localised once per
  // engine. Returns whether the host is still in flight.
  bool UseSession(std::uint64_t id, std::shared_ptr<AgentSession> session) {
    Host& host = inFlight.at(id);
    usm::KeyFailure failure = usm::KeyFailure::kNone;
    host.keys = session->KeysFor(host.gets.security->keys, &failure);
    if (!host.keys) {
      SettleAll(id, Failed(ReasonOfKeyFailure(failure)));
      return false;
    }
    host.session = std::move(session);
    host.discovering = false;
    return SendAll(id);
  }

  // Forgets the host's engine and asks for it again, once per host.
  // Returns whether the host is still in flight.
  bool Rediscover(std::uint64_t id, QueryError otherwise, std::size_t get) {
    Host& host = inFlight.at(id);
    if (host.rediscovered || host.discovering) return Settle(id, get, Failed(otherwise));
    host.rediscovered = true;
    sessions.Forget(host.agent(options.port), host.session.get());
    sessionsKept = sessions.size();
    host.session.reset();
    host.keys.reset();
    return SendDiscovery(id);
  }

  // Opens the next waiting host's socket and sends all its requests.
  // Returns false when no descriptor is free now.
  bool Start() {
    auto& [gets, done] = waiting.front();
    const int family = gets.address.family == AF_INET6 ? AF_INET6 : AF_INET;
    UniqueFd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      const int error = errno;
      if ((error == EMFILE || error == ENFILE) && !inFlight.empty()) {
        // Someone else took the descriptors: wait for a host to finish.
        return false;
      }
      auto entry = std::move(waiting.front());
      waiting.pop_front();
      FailAll(std::move(entry), Failed(QueryError::kSocketError, error));
      return true;
    }
    // Connecting makes the kernel drop datagrams from any other address or
    // port, and report an ICMP port-unreachable as ECONNREFUSED.
    const std::uint16_t port = gets.port != 0 ? gets.port : options.port;
    const SocketAddress peer(gets.address, port);
    const std::uint64_t id = nextHost++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::connect(socket.get(), peer.get(), peer.size) != 0 ||
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) {
      const int error = errno;
      auto entry = std::move(waiting.front());
      waiting.pop_front();
      FailAll(std::move(entry), Failed(QueryError::kSocketError, error));
      return true;
    }
    Host host;
    host.gets = std::move(gets);
    host.done = std::move(done);
    waiting.pop_front();
    host.socket = std::move(socket);
    host.started = std::chrono::system_clock::now();
    host.start = Clock::now();
    if (host.gets.security != nullptr) {
      host.version = host.gets.security->version;
      host.community = host.gets.security->community;
    } else {
      host.community = host.gets.community;
    }
    for (const std::string& oid : host.gets.oids) host.pending.push_back({oid, {}, 0, false});
    host.results.resize(host.pending.size());
    host.unsettled = host.pending.size();
    const std::size_t count = host.pending.size();
    const bool v3 = host.version == SnmpVersion::kV3;
    const bool keyless = v3 && host.gets.security->keys == nullptr;
    const AgentSessions::Agent agent = host.agent(options.port);
    inFlight.emplace(id, std::move(host));
    if (count == 0) {
      Finish(id);
    } else if (keyless) {
      SettleAll(id, Failed(QueryError::kKeysUnavailable));
    } else if (!v3) {
      SendAll(id);
    } else if (auto session = sessions.Find(agent)) {
      UseSession(id, std::move(session));
    } else {
      SendDiscovery(id);
    }
    return true;
  }

  void Admit() {
    while (!waiting.empty() && !outOfDescriptors && inFlight.size() < slots) {
      if (!Start()) outOfDescriptors = true;
    }
  }

  // A community message (SNMPv1, v2c): the request-id finds its get.
  // Returns whether the host is still in flight.
  bool TakeCommunityReply(std::uint64_t id, ber::ByteView datagram, std::size_t length) {
    Host& host = inFlight.at(id);
    // Only a reply to a request of ours still waiting counts.
    const auto requestId = ber::PeekRequestId(datagram);
    if (!requestId) return true;
    const auto get = std::find_if(host.pending.begin(), host.pending.end(), [&](const Get& g) {
      return !g.settled && std::any_of(g.attempts.begin(), g.attempts.end(),
                                       [&](Attempt a) { return a.requestId == *requestId; });
    });
    if (get == host.pending.end()) return true;
    const auto index = static_cast<std::size_t>(get - host.pending.begin());
    if (length > buffer.size()) return Settle(id, index, Failed(QueryError::kReplyTooLong));
    return Settle(id, index, ResultOfReply(ber::DecodeReply(datagram, get->oid)));
  }

  // The reply to a discovery request: the engine's ID, boots and time.
  // Returns whether the host is still in flight.
  bool TakeDiscovery(std::uint64_t id, ber::ByteView datagram) {
    Host& host = inFlight.at(id);
    const v3::Response response = v3::DecodeResponse(datagram, nullptr, "");
    if (response.failure != usm::Failure::kNone || response.engine.engineId.empty()) {
      SettleAll(id, Failed(ReasonOfMessageFailure(response.failure)));
      return false;
    }
    auto session = sessions.Learn(host.agent(options.port), response.engine.engineId,
                                  response.engine.boots, response.engine.time);
    sessionsKept = sessions.size();
    return UseSession(id, std::move(session));
  }

  // An SNMPv3 reply: its msgID finds the discovery or the get it answers,
  // its request-id must be that request's too. Returns whether the host is
  // still in flight.
  bool TakeV3Reply(std::uint64_t id, ber::ByteView datagram, std::size_t length) {
    Host& host = inFlight.at(id);
    const auto msgId = v3::PeekMsgId(datagram);
    if (!msgId) return true;
    const auto matches = [&](Attempt a) { return a.msgId == *msgId; };
    if (host.discovering) {
      if (std::none_of(host.discovery.begin(), host.discovery.end(), matches)) return true;
      if (length > buffer.size()) {
        SettleAll(id, Failed(QueryError::kReplyTooLong));
        return false;
      }
      return TakeDiscovery(id, datagram);
    }
    const auto get = std::find_if(host.pending.begin(), host.pending.end(), [&](const Get& g) {
      return !g.settled && std::any_of(g.attempts.begin(), g.attempts.end(), matches);
    });
    if (get == host.pending.end()) return true;
    const auto index = static_cast<std::size_t>(get - host.pending.begin());
    const Attempt attempt = *std::find_if(get->attempts.begin(), get->attempts.end(), matches);
    if (length > buffer.size()) return Settle(id, index, Failed(QueryError::kReplyTooLong));
    const v3::Response response = v3::DecodeResponse(datagram, host.keys.get(), get->oid);
    if (response.failure == usm::Failure::kWrongEngine) {
      return Rediscover(id, QueryError::kReplyWrongEngine, index);
    }
    if (response.failure != usm::Failure::kNone) {
      return Settle(id, index, Failed(ReasonOfMessageFailure(response.failure)));
    }
    // A Report whose scoped PDU the agent could not read carries no
    // request-id of ours.
    if (response.reply.requestId != attempt.requestId &&
        !(response.report != v3::ReportReason::kNone && response.reply.requestId == 0)) {
      return true;
    }
    if (response.authenticated && response.engine.engineId == host.session->engineId() &&
        !host.session->TakeClock(response.engine.boots, response.engine.time)) {
      return true;  // an old message replayed: the get waits on
    }
    switch (response.report) {
      case v3::ReportReason::kNone:
        return Settle(id, index, ResultOfReply(response.reply));
      case v3::ReportReason::kNotInTimeWindow:
        if (response.authenticated && !get->timeRetried) {
          get->timeRetried = true;
          return Send(id, index);
        }
        return Settle(id, index, Failed(QueryError::kNotInTimeWindow));
      case v3::ReportReason::kUnknownEngineId:
        return Rediscover(id, QueryError::kUnknownEngineId, index);
      default:
        return Settle(id, index, Failed(ReasonOfReport(response.report)));
    }
  }

  void Receive(std::uint64_t id) {
    for (;;) {
      Host& host = inFlight.at(id);
      // MSG_TRUNC makes recv report the datagram's real length.
      const ssize_t received =
          ::recv(host.socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        SettleAll(id, errno == ECONNREFUSED ? Failed(QueryError::kPortUnreachable)
                                            : Failed(QueryError::kSocketError, errno));
        return;
      }
      const auto length = static_cast<std::size_t>(received);
      const ber::ByteView datagram(buffer.data(), std::min(length, buffer.size()));
      const bool inFlightStill = host.version == SnmpVersion::kV3
                                     ? TakeV3Reply(id, datagram, length)
                                     : TakeCommunityReply(id, datagram, length);
      if (!inFlightStill) return;
    }
  }

  // Runs one step of one host's. Whatever it throws (memory running out,
  // a caller's `done`) ends that host with a socket error, never the loop
  // that serves every other host.
  template <typename Step>
  void Guarded(std::uint64_t id, Step step) {
    try {
      step();
    } catch (const std::exception&) {
      if (inFlight.contains(id)) SettleAll(id, Failed(QueryError::kSocketError, ENOMEM));
    }
  }

  void Expire() {
    const auto now = Clock::now();
    while (!deadlines.empty() && deadlines.top().when <= now) {
      const Deadline due = deadlines.top();
      deadlines.pop();
      if (inFlight.contains(due.host)) Guarded(due.host, [&] { Expired(due); });
    }
  }

  void Expired(const Deadline& due) {
    Host& host = inFlight.at(due.host);
    if (due.get == kDiscovery) {
      // Answered, or a later attempt is out already.
      if (!host.discovering || due.attempt + 1 != host.discovery.size()) return;
      if (host.discoveryTimeouts < options.retries) {
        ++host.discoveryTimeouts;
        SendDiscovery(due.host);
      } else {
        // A silent agent: every object has the one timeout.
        SettleAll(due.host, Timeout(host));
      }
      return;
    }
    Get& get = host.pending[due.get];
    // Settled, a later attempt is out already, or the engine is being
    // asked for again, after which the get is sent anew.
    if (get.settled || due.attempt + 1 != get.attempts.size() || host.discovering) return;
    if (get.timeouts < options.retries) {
      ++get.timeouts;
      Send(due.host, due.get);
    } else {
      Settle(due.host, due.get, Timeout(host));
    }
  }

  int WaitMs() const {
    if (deadlines.empty()) return 60000;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadlines.top().when - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
  }

  // The epoll set and the wake-up descriptor in it; false with errno set.
  bool Open() {
    if (epoll) return true;
    UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!set || !event) return false;
    epoll_event registration{};
    registration.events = EPOLLIN;
    registration.data.u64 = 0;
    if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, event.get(), &registration) != 0) return false;
    epoll = std::move(set);
    wake = std::move(event);
    return true;
  }

  // Takes what other threads posted; whether a stop was asked.
  bool TakePosted() {
    std::uint64_t count = 0;
    while (::read(wake.get(), &count, sizeof count) > 0) {
    }
    const std::lock_guard lock(postedMutex);
    for (auto& entry : posted) waiting.push_back(std::move(entry));
    posted.clear();
    return stopRequested;
  }

  // With postedMutex held.
  void Wake() {
    const std::uint64_t one = 1;
    if (wake) (void)!::write(wake.get(), &one, sizeof one);
  }

  // Open, with the lock that keeps the wake-up descriptor from Post.
  bool OpenLocked() {
    const std::lock_guard lock(postedMutex);
    return Open();
  }

  void Run(bool serve = false) {
    if (!OpenLocked()) {
      const int error = errno;
      if (serve) TakePosted();
      while (!waiting.empty()) {
        auto entry = std::move(waiting.front());
        waiting.pop_front();
        FailAll(std::move(entry), Failed(QueryError::kSocketError, error));
      }
      return;
    }
    slots = std::max<std::size_t>(1, std::min(options.maxHostsInFlight, DescriptorBudget()));
    outOfDescriptors = false;
    std::array<epoll_event, 64> events{};
    for (;;) {
      const bool stop = serve && TakePosted();
      Admit();
      if (inFlight.empty() && waiting.empty() && (!serve || stop)) return;
      const int ready =
          ::epoll_wait(epoll.get(), events.data(), static_cast<int>(events.size()), WaitMs());
      if (ready < 0 && errno != EINTR) {
        const int error = errno;
        while (!inFlight.empty()) {
          SettleAll(inFlight.begin()->first, Failed(QueryError::kSocketError, error));
        }
        continue;
      }
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        // Id 0 is the wake-up, taken at the top of the loop. A host done by
        // an earlier event's settling is gone.
        if (id != 0 && inFlight.contains(id)) Guarded(id, [&] { Receive(id); });
      }
      Expire();
    }
  }
};

SNMPEngine::SNMPEngine(EngineOptions options) : state_(std::make_unique<State>(options)) {}
SNMPEngine::~SNMPEngine() = default;

void SNMPEngine::Add(HostGets gets, Done done) {
  state_->waiting.emplace_back(std::move(gets), std::move(done));
}

void SNMPEngine::Run() { state_->Run(); }

void SNMPEngine::Post(HostGets gets, Done done) {
  const std::lock_guard lock(state_->postedMutex);
  state_->posted.emplace_back(std::move(gets), std::move(done));
  state_->Wake();
}

void SNMPEngine::Serve() { state_->Run(true); }

void SNMPEngine::Stop() {
  const std::lock_guard lock(state_->postedMutex);
  state_->stopRequested = true;
  state_->Wake();
}

std::size_t SNMPEngine::AgentsRemembered() const { return state_->sessionsKept.load(); }

std::vector<HostAnswers> QueryHosts(const std::vector<HostQuery>& hosts,
                                    const EngineOptions& options, const HostLookup& lookup) {
  std::vector<HostAnswers> answers(hosts.size());
  std::vector<std::string> names;
  for (const HostQuery& host : hosts) {
    if (std::find(names.begin(), names.end(), host.host) == names.end()) {
      names.push_back(host.host);
    }
  }
  const auto lookupStarted = std::chrono::system_clock::now();
  const auto lookupStart = Clock::now();
  const std::vector<HostAddress> addresses = lookup(names, options.timeout);
  const auto lookupTook = Clock::now() - lookupStart;

  SNMPEngine engine(options);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const auto name = std::find(names.begin(), names.end(), hosts[i].host);
    const auto at = static_cast<std::size_t>(name - names.begin());
    const HostAddress address =
        at < addresses.size() ? addresses[at] : HostAddress{{}, LookupFailure::kNotFound};
    if (address.failure != LookupFailure::kNone) {
      answers[i].results.assign(hosts[i].oids.size(), Failed(ErrorOfLookup(address.failure)));
      answers[i].started = lookupStarted;
      answers[i].duration = lookupTook;
      continue;
    }
    HostGets gets;
    gets.address = address.address;
    gets.community = hosts[i].community;
    gets.oids = hosts[i].oids;
    gets.security = hosts[i].security;
    HostGets again = gets;
    engine.Add(std::move(gets), [&, i, again = std::move(again)](HostAnswers done) mutable {
      std::vector<std::string> more;
      if (hosts[i].next) more = hosts[i].next(done.results);
      if (more.empty()) {
        answers[i] = std::move(done);
        return;
      }
      again.oids = std::move(more);
      engine.Add(std::move(again), [&answers, i, first = std::move(done)](HostAnswers second) {
        answers[i] = Joined(first, std::move(second));
      });
    });
  }
  engine.Run();
  return answers;
}

HostAnswers Joined(HostAnswers first, HostAnswers second) {
  first.duration += second.duration;
  first.results.insert(first.results.end(), std::make_move_iterator(second.results.begin()),
                       std::make_move_iterator(second.results.end()));
  return first;
}

}  // namespace upsprobe
