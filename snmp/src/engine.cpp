#include "snmp/engine.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <random>
#include <unordered_map>

#include <unistd.h>

#include "base/unique_fd.h"
#include "snmp/ber.h"
#include "snmp/ber_reader.h"

namespace upsprobe {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors left for the rest of the program: standard streams, the
// output file, the resolver, a library's own.
constexpr std::size_t kDescriptorMargin = 32;

QueryResult Failure(QueryError error, int systemError = 0) {
  QueryResult result;
  result.error = error;
  result.systemError = systemError;
  return result;
}

// Reads an identifier and length octets at `pos`, without asking that the
// contents be there.
bool SkipHeader(ber::ByteView data, std::size_t& pos, std::uint8_t expectedMask,
                std::uint8_t expected) {
  if (pos >= data.size() || (data[pos] & expectedMask) != expected) return false;
  ++pos;
  if (pos >= data.size()) return false;
  const std::uint8_t first = data[pos++];
  if (first < 0x80) return true;
  const std::size_t count = first & 0x7F;
  if (count == 0 || count > 4 || data.size() - pos < count) return false;
  pos += count;
  return true;
}

// The request-id of a message whose head is whole, also when the rest is
// cut off or cannot be read: so a reply too long for the buffer, or
// malformed after its head, still finds its request.
std::optional<std::int64_t> PeekRequestId(ber::ByteView datagram) {
  std::size_t pos = 0;
  if (!SkipHeader(datagram, pos, 0xFF, ber::tag::kSequence)) return std::nullopt;
  ber::Reader message(datagram.subspan(pos));
  ber::Reader version;
  ber::Reader community;
  if (!message.Read(ber::tag::kInteger, version) ||
      !message.Read(ber::tag::kOctetString, community)) {
    return std::nullopt;
  }
  const ber::ByteView rest = message.bytes();
  pos = 0;
  // Any context-specific constructed identifier is a PDU.
  if (!SkipHeader(rest, pos, 0xE0, 0xA0)) return std::nullopt;
  ber::Reader pdu(rest.subspan(pos));
  ber::Reader id;
  if (!pdu.Read(ber::tag::kInteger, id)) return std::nullopt;
  return ber::DecodeInteger(id.bytes());
}

// One object's get: every attempt's request-id, the latest last.
struct Get {
  std::string oid;
  std::vector<std::int32_t> requestIds;
  bool settled = false;
};

struct Host {
  HostGets gets;
  SNMPEngine::Done done;
  UniqueFd socket;
  std::vector<Get> pending;
  std::vector<QueryResult> results;
  std::size_t unsettled = 0;
  std::chrono::system_clock::time_point started;
  Clock::time_point start;
};

// When an attempt of one get gives up waiting.
struct Deadline {
  Clock::time_point when;
  std::uint64_t host;
  std::size_t get;
  std::size_t attempt;  // its index in requestIds
  bool operator>(const Deadline& other) const { return when > other.when; }
};

}  // namespace

struct SNMPEngine::State {
  explicit State(EngineOptions o) : options(o) {
    std::random_device seed;
    // Any start will do; a random one makes a stray reply to an earlier
    // run of the program unlikely to match.
    nextRequestId = seed();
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
  std::uint32_t nextRequestId = 0;
  // Hosts that may be in flight now: the descriptor budget when Run
  // started, less while the system has no descriptor to give.
  std::size_t slots = 1;
  bool outOfDescriptors = false;
  std::array<std::uint8_t, kSNMPReceiveBufferSize> buffer{};

  // Request-ids 1 to 2^31-1; 0 is the window's.
  std::int32_t NewRequestId() {
    const std::uint32_t id = nextRequestId++ % 0x7FFFFFFFu + 1u;
    return static_cast<std::int32_t>(id);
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

  // Returns whether the host is still in flight.
  bool Send(std::uint64_t id, std::size_t get) {
    Host& host = inFlight.at(id);
    Get& request = host.pending[get];
    const std::int32_t requestId = NewRequestId();
    request.requestIds.push_back(requestId);
    const ber::Bytes datagram = ber::EncodeGetRequest(request.oid, host.gets.community, requestId);
    ssize_t sent = -1;
    do {
      sent = ::send(host.socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno == ECONNREFUSED) {
      // An earlier request's port-unreachable: nobody listens for any.
      SettleAll(id, Failure(QueryError::kPortUnreachable));
      return false;
    }
    if (sent < 0 || static_cast<std::size_t>(sent) != datagram.size()) {
      return Settle(id, get, Failure(QueryError::kSocketError, sent < 0 ? errno : EMSGSIZE));
    }
    const auto timeout = host.gets.timeout.count() > 0 ? host.gets.timeout : options.timeout;
    deadlines.push({Clock::now() + timeout, id, get, request.requestIds.size() - 1});
    return true;
  }

  // Opens the next waiting host's socket and sends all its requests.
  // Returns false when no descriptor is free now.
  bool Start() {
    auto& [gets, done] = waiting.front();
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      const int error = errno;
      if ((error == EMFILE || error == ENFILE) && !inFlight.empty()) {
        // Someone else took the descriptors: wait for a host to finish.
        return false;
      }
      auto entry = std::move(waiting.front());
      waiting.pop_front();
      FailAll(std::move(entry), Failure(QueryError::kSocketError, error));
      return true;
    }
    // Connecting makes the kernel drop datagrams from any other address or
    // port, and report an ICMP port-unreachable as ECONNREFUSED.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(gets.port != 0 ? gets.port : options.port);
    peer.sin_addr = gets.address;
    const std::uint64_t id = nextHost++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 ||
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, socket.get(), &event) != 0) {
      const int error = errno;
      auto entry = std::move(waiting.front());
      waiting.pop_front();
      FailAll(std::move(entry), Failure(QueryError::kSocketError, error));
      return true;
    }
    Host host;
    host.gets = std::move(gets);
    host.done = std::move(done);
    waiting.pop_front();
    host.socket = std::move(socket);
    host.started = std::chrono::system_clock::now();
    host.start = Clock::now();
    for (const std::string& oid : host.gets.oids) host.pending.push_back({oid, {}, false});
    host.results.resize(host.pending.size());
    host.unsettled = host.pending.size();
    const std::size_t count = host.pending.size();
    if (count == 0) {
      inFlight.emplace(id, std::move(host));
      Finish(id);
      return true;
    }
    inFlight.emplace(id, std::move(host));
    for (std::size_t get = 0; get < count; ++get) {
      if (!Send(id, get)) break;
    }
    return true;
  }

  void Admit() {
    while (!waiting.empty() && !outOfDescriptors && inFlight.size() < slots) {
      if (!Start()) outOfDescriptors = true;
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
        SettleAll(id, errno == ECONNREFUSED ? Failure(QueryError::kPortUnreachable)
                                            : Failure(QueryError::kSocketError, errno));
        return;
      }
      const auto length = static_cast<std::size_t>(received);
      const ber::ByteView datagram(buffer.data(), std::min(length, buffer.size()));
      // Only a reply to a request of ours still waiting counts.
      const auto requestId = PeekRequestId(datagram);
      if (!requestId) continue;
      const auto get = std::find_if(host.pending.begin(), host.pending.end(), [&](const Get& g) {
        return !g.settled && std::find(g.requestIds.begin(), g.requestIds.end(), *requestId) !=
                                 g.requestIds.end();
      });
      if (get == host.pending.end()) continue;
      const auto index = static_cast<std::size_t>(get - host.pending.begin());
      QueryResult result;
      if (length > buffer.size()) {
        result = Failure(QueryError::kReplyTooLong);
      } else {
        const ber::Reply reply = ber::DecodeReply(datagram, get->oid);
        if (reply.malformed) {
          result = Failure(QueryError::kMalformedReply);
        } else if (reply.errorStatus != ber::error_status::kNoError) {
          result.error = QueryError::kAgentError;
          result.errorStatus = reply.errorStatus;
          result.errorIndex = reply.errorIndex;
        } else {
          result.value = reply.value.value_or(std::string());
          result.type = reply.type;
        }
      }
      if (!Settle(id, index, std::move(result))) return;
    }
  }

  void Expire() {
    const auto now = Clock::now();
    while (!deadlines.empty() && deadlines.top().when <= now) {
      const Deadline due = deadlines.top();
      deadlines.pop();
      const auto host = inFlight.find(due.host);
      if (host == inFlight.end()) continue;
      const Get& get = host->second.pending[due.get];
      // Settled, or a later attempt is out already.
      if (get.settled || due.attempt + 1 != get.requestIds.size()) continue;
      if (get.requestIds.size() <= options.retries) {
        Send(due.host, due.get);
      } else {
        Settle(due.host, due.get, Failure(QueryError::kTimeout));
      }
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
        FailAll(std::move(entry), Failure(QueryError::kSocketError, error));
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
          SettleAll(inFlight.begin()->first, Failure(QueryError::kSocketError, error));
        }
        continue;
      }
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        // Id 0 is the wake-up, taken at the top of the loop. A host done by
        // an earlier event's settling is gone.
        if (id != 0 && inFlight.contains(id)) Receive(id);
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
        at < addresses.size() ? addresses[at] : HostAddress{{}, QueryError::kHostNotResolvable};
    if (address.error != QueryError::kNone) {
      answers[i].results.assign(hosts[i].oids.size(), Failure(address.error));
      answers[i].started = lookupStarted;
      answers[i].duration = lookupTook;
      continue;
    }
    engine.Add({address.address, hosts[i].community, hosts[i].oids},
               [&answers, i](HostAnswers done) { answers[i] = std::move(done); });
  }
  engine.Run();
  return answers;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t DescriptorBudget() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const std::size_t soft =
      limit.rlim_cur == RLIM_INFINITY
          ? std::size_t{1} << 20
          : static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20));
  // Open descriptors: the entries of /proc/self/fd, less the one reading it.
  std::size_t open = soft / 2;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    std::size_t entries = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++entries;
    }
    ::closedir(dir);
    open = entries > 0 ? entries - 1 : 0;
  }
  const std::size_t used = open + kDescriptorMargin;
  return soft > used ? soft - used : 1;
}

}  // namespace upsprobe
