// The event-driven engine against scripted agents on loopback: what counts
// as a reply, many requests and hosts in flight at once, retries, the
// descriptor budget, and name lookups bounded by the timeout.
#include "engine/engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "helpers/ports.h"
#include "helpers/responder.h"
#include "helpers/temp_dir.h"
#include "helpers/v3_users.h"
#include "net/descriptors.h"
#include "net/lookup_threads.h"
#include "snmp/ber.h"
#include "snmp/v3.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::Outgoing;
using testing::Responder;

constexpr const char* kCommunityText = "mirkot";
const std::vector<std::string> kOids = {"1.3.6.1.4.1.99.1.0", "1.3.6.1.4.1.99.2.0",
                                        "1.3.6.1.4.1.99.3.0"};

// The value each object has: its OID's second-last arc as text.
std::string ValueOf(const std::string& oid) { return "v" + oid.substr(oid.size() - 3, 1); }

std::vector<std::uint8_t> ReplyTo(const ber::Request& request, std::int64_t requestId,
                                  const std::string& value) {
  return ber::EncodeGetResponse(request.community, requestId, 0, 0,
                                {{request.oids.at(0), ber::Value::OctetString(value)}});
}

std::vector<std::uint8_t> ReplyTo(const ber::Request& request) {
  return ReplyTo(request, request.requestId, ValueOf(request.oids.at(0)));
}

// A script that sees each request decoded.
Responder::Script Decoded(std::function<std::vector<Outgoing>(const ber::Request&)> script) {
  return [script = std::move(script)](const std::vector<std::uint8_t>& datagram) {
    const auto request = ber::DecodeRequest(datagram);
    if (!request || request->oids.empty()) return std::vector<Outgoing>{};
    return script(*request);
  };
}

in_addr Loopback(const char* text = "127.0.0.1") {
  in_addr address{};
  ::inet_pton(AF_INET, text, &address);
  return address;
}

// One host's gets through the engine.
HostAnswers Query(std::uint16_t port, const std::vector<std::string>& oids,
                  std::chrono::milliseconds timeout = 400ms, unsigned retries = 0) {
  EngineOptions options;
  options.port = port;
  options.timeout = timeout;
  options.retries = retries;
  SNMPEngine engine(options);
  std::optional<HostAnswers> answers;
  engine.Add({Loopback(), kCommunityText, oids}, [&](HostAnswers a) { answers = std::move(a); });
  engine.Run();
  return answers.value_or(HostAnswers{});
}

// The reason's name, as the reader prints it.
std::string NameOf(QueryError error) {
  QueryResult result;
  result.error = error;
  result.errorStatus = ber::error_status::kNoSuchName;
  return QueryErrorName(result);
}

// What one object's get should come to.
struct Expected {
  QueryError error;
  std::string value;  // with kNone
};
Expected Ok(const std::string& oid) { return {QueryError::kNone, ValueOf(oid)}; }

struct Case {
  const char* name;
  // Made fresh for each case, as scripts keep state; none: nothing listens.
  std::function<Responder::Script()> script;
  std::vector<Expected> expected;  // by kOids
};

TEST(SNMPEngine, TakesOnlyRepliesToItsOwnWaitingRequests) {
  const std::vector<Case> cases = {
      {"answers",
       [] {
         return Decoded([](const ber::Request& r) { return std::vector<Outgoing>{{ReplyTo(r)}}; });
       },
       {Ok(kOids[0]), Ok(kOids[1]), Ok(kOids[2])}},
      {"silent",
       [] { return Decoded([](const ber::Request&) { return std::vector<Outgoing>{}; }); },
       {{QueryError::kTimeout, ""}, {QueryError::kTimeout, ""}, {QueryError::kTimeout, ""}}},
      {"refused",
       nullptr,
       {{QueryError::kPortUnreachable, ""},
        {QueryError::kPortUnreachable, ""},
        {QueryError::kPortUnreachable, ""}}},
      // The second object's reply comes after the third's, and late.
      {"slow and out of order",
       [] {
         auto held = std::make_shared<std::vector<std::uint8_t>>();
         return Decoded([held](const ber::Request& r) {
           if (r.oids[0] == kOids[1]) {
             *held = ReplyTo(r);
             return std::vector<Outgoing>{};
           }
           std::vector<Outgoing> out{{ReplyTo(r)}};
           if (r.oids[0] == kOids[2]) out.push_back({*held, false, 100});
           return out;
         });
       },
       {Ok(kOids[0]), Ok(kOids[1]), Ok(kOids[2])}},
      // A reply naming a request-id the reader never sent is not taken, and
      // does not end the wait for the right one.
      {"another request-id",
       [] {
         return Decoded([](const ber::Request& r) {
           std::vector<Outgoing> out{{ReplyTo(r, r.requestId ^ 0x40000000, "forged")}};
           if (r.oids[0] != kOids[0]) out.push_back({ReplyTo(r)});
           return out;
         });
       },
       {{QueryError::kTimeout, ""}, Ok(kOids[1]), Ok(kOids[2])}},
      {"duplicates",
       [] {
         return Decoded([](const ber::Request& r) {
           return std::vector<Outgoing>{{ReplyTo(r)}, {ReplyTo(r, r.requestId, "again")}};
         });
       },
       {Ok(kOids[0]), Ok(kOids[1]), Ok(kOids[2])}},
      // The kernel drops what comes from another port of the agent.
      {"another port",
       [] {
         return Decoded([](const ber::Request& r) {
           std::vector<Outgoing> out{{ReplyTo(r, r.requestId, "forged"), true}};
           if (r.oids[0] != kOids[0]) out.push_back({ReplyTo(r)});
           return out;
         });
       },
       {{QueryError::kTimeout, ""}, Ok(kOids[1]), Ok(kOids[2])}},
      // An object the agent lacks costs only its own answer.
      {"agent error, malformed, too long",
       [] {
         return Decoded([](const ber::Request& r) {
           if (r.oids[0] == kOids[0]) {
             return std::vector<Outgoing>{
                 {ber::EncodeGetResponse(r.community, r.requestId, ber::error_status::kNoSuchName,
                                         1, {{r.oids[0], ber::Value::Null()}})}};
           }
           if (r.oids[0] == kOids[1]) {
             auto cut = ReplyTo(r);
             cut.pop_back();
             return std::vector<Outgoing>{{cut}};
           }
           return std::vector<Outgoing>{
               {ReplyTo(r, r.requestId, std::string(kSNMPReceiveBufferSize, 'x'))}};
         });
       },
       {{QueryError::kAgentError, ""},
        {QueryError::kMalformedReply, ""},
        {QueryError::kReplyTooLong, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Responder> agent;
    if (c.script) agent = std::make_unique<Responder>(c.script());
    const std::uint16_t port = agent ? agent->port() : testing::UnusedUdpPort();
    const HostAnswers answers = Query(port, kOids);
    ASSERT_EQ(answers.results.size(), kOids.size());
    for (std::size_t i = 0; i < kOids.size(); ++i) {
      const QueryResult& result = answers.results[i];
      EXPECT_EQ(QueryErrorName(result), NameOf(c.expected[i].error)) << kOids[i];
      EXPECT_EQ(result.value, c.expected[i].value) << kOids[i];
      if (result.ok()) {
        EXPECT_EQ(result.type, ber::tag::kOctetString);
      }
      if (result.error == QueryError::kAgentError) {
        EXPECT_EQ(result.errorIndex, 1);
      }
    }
  }
}

// Seen from the agent: it answers nothing until all nine requests are in,
// then answers them last first. Each is its own GetRequest, numbered apart.
TEST(SNMPEngine, AllOfAHostsRequestsAreInFlightTogether) {
  std::vector<std::string> oids;
  for (int i = 1; i <= 9; ++i) oids.push_back("1.3.6.1.4.1.99." + std::to_string(i) + ".0");
  auto waiting = std::make_shared<std::vector<ber::Request>>();
  Responder agent(Decoded([waiting](const ber::Request& r) {
    waiting->push_back(r);
    std::vector<Outgoing> out;
    if (waiting->size() == 9) {
      for (auto it = waiting->rbegin(); it != waiting->rend(); ++it) out.push_back({ReplyTo(*it)});
    }
    return out;
  }));
  const HostAnswers answers = Query(agent.port(), oids, 5s);
  ASSERT_EQ(answers.results.size(), 9u);
  for (std::size_t i = 0; i < oids.size(); ++i) {
    EXPECT_TRUE(answers.results[i].ok()) << oids[i] << ": " << QueryErrorName(answers.results[i]);
    EXPECT_EQ(answers.results[i].value, ValueOf(oids[i]));
  }
  std::set<std::int64_t> ids;
  for (const auto& datagram : agent.received()) {
    const auto request = ber::DecodeRequest(datagram);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->oids.size(), 1u);
    EXPECT_NE(request->requestId, 0);
    ids.insert(request->requestId);
  }
  EXPECT_EQ(ids.size(), 9u);
}

// A caller's `done` that throws ends its own host, not the loop: the
// other host is still read.
TEST(SNMPEngine, AThrowingCallbackLeavesTheOtherHostsRead) {
  Responder agent(
      Decoded([](const ber::Request& r) { return std::vector<Outgoing>{{ReplyTo(r)}}; }));
  EngineOptions options;
  options.port = agent.port();
  SNMPEngine engine(options);
  HostAnswers second;
  for (int host = 0; host < 2; ++host) {
    HostGets gets;
    gets.address = Loopback();
    gets.oids = {kOids[0]};
    engine.Add(std::move(gets), [&, host](HostAnswers done) {
      if (host == 0) throw std::runtime_error("a caller's failure");
      second = std::move(done);
    });
  }
  engine.Run();
  ASSERT_EQ(second.results.size(), 1u);
  EXPECT_EQ(second.results[0].value, ValueOf(kOids[0]));
}

// Drops the first attempt at each object; answers a later one with
// `answerFirst`: the first attempt's request-id instead of its own.
Responder::Script DropsFirstAttempts(bool answerFirst) {
  auto firstIds = std::make_shared<std::map<std::string, std::int64_t>>();
  return Decoded([firstIds, answerFirst](const ber::Request& r) {
    const auto [first, isFirst] = firstIds->emplace(r.oids[0], r.requestId);
    if (isFirst) return std::vector<Outgoing>{};
    return std::vector<Outgoing>{
        {ReplyTo(r, answerFirst ? first->second : r.requestId, ValueOf(r.oids[0]))}};
  });
}

TEST(SNMPEngine, RetriesAreNewRequestsAndALateReplyStillCounts) {
  for (const bool answerFirst : {false, true}) {
    SCOPED_TRACE(answerFirst ? "late reply to the first attempt" : "reply to the retry");
    Responder agent(DropsFirstAttempts(answerFirst));
    const HostAnswers answers = Query(agent.port(), kOids, 200ms, 1);
    for (std::size_t i = 0; i < kOids.size(); ++i) {
      EXPECT_EQ(answers.results.at(i).value, ValueOf(kOids[i]))
          << QueryErrorName(answers.results[i]);
    }
    std::set<std::int64_t> ids;
    for (const auto& datagram : agent.received())
      ids.insert(ber::DecodeRequest(datagram)->requestId);
    EXPECT_EQ(ids.size(), 2 * kOids.size()) << "each attempt has its own request-id";
  }
  // Without retries the first attempt's silence is the end.
  Responder agent(DropsFirstAttempts(false));
  for (const QueryResult& result : Query(agent.port(), kOids, 200ms, 0).results) {
    EXPECT_EQ(result.error, QueryError::kTimeout);
  }
  EXPECT_EQ(agent.received().size(), kOids.size());
}

// Hosts by name: each name looked up once, every host read in one call,
// each with its own reason.
TEST(QueryHosts, AFleetOfHealthySilentAndMissingHosts) {
  const auto answering = [] {
    return Decoded([](const ber::Request& r) { return std::vector<Outgoing>{{ReplyTo(r)}}; });
  };
  const auto silent = [] {
    return Decoded([](const ber::Request&) { return std::vector<Outgoing>{}; });
  };
  // All agents on one port, at different loopback addresses.
  std::unique_ptr<Responder> first, second, quiet;
  for (int attempt = 0; attempt < 5 && !quiet; ++attempt) {
    try {
      first = std::make_unique<Responder>(answering(), "127.0.0.1", 0);
      second = std::make_unique<Responder>(answering(), "127.0.0.2", first->port());
      quiet = std::make_unique<Responder>(silent(), "127.0.0.3", first->port());
    } catch (const std::exception&) {
      quiet.reset();  // the port was taken at one address: another one
    }
  }
  ASSERT_TRUE(quiet);

  std::vector<std::vector<std::string>> lookups;
  const HostLookup lookup = [&](const std::vector<std::string>& names, std::chrono::milliseconds) {
    lookups.push_back(names);
    const std::map<std::string, HostAddress> known = {
        {"ups-a", {Loopback("127.0.0.1"), LookupFailure::kNone}},
        {"ups-b", {Loopback("127.0.0.2"), LookupFailure::kNone}},
        {"ups-quiet", {Loopback("127.0.0.3"), LookupFailure::kNone}},
        {"ups-closed", {Loopback("127.0.0.4"), LookupFailure::kNone}},
        {"slow-dns", {{}, LookupFailure::kTimeout}}};
    std::vector<HostAddress> found;
    for (const std::string& name : names) {
      const auto it = known.find(name);
      found.push_back(it != known.end() ? it->second : HostAddress{{}, LookupFailure::kNotFound});
    }
    return found;
  };
  const std::vector<std::string> names = {"ups-a",      "ups-quiet", "ups-b",   "ups-quiet",
                                          "ups-closed", "slow-dns",  "no-such", "ups-a"};
  std::vector<HostQuery> hosts;
  for (const std::string& name : names) hosts.push_back({name, kCommunityText, kOids});
  EngineOptions options;
  options.port = first->port();
  options.timeout = 300ms;
  const auto answers = QueryHosts(hosts, options, lookup);

  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].size(), 6u) << "each distinct name once";
  const std::vector<std::string> reasons = {
      "", "timeout", "", "timeout", "port-unreachable", "lookup-timeout", "host-not-resolvable",
      ""};
  ASSERT_EQ(answers.size(), names.size());
  for (std::size_t host = 0; host < names.size(); ++host) {
    ASSERT_EQ(answers[host].results.size(), kOids.size()) << names[host];
    for (std::size_t i = 0; i < kOids.size(); ++i) {
      const QueryResult& result = answers[host].results[i];
      EXPECT_EQ(QueryErrorName(result), reasons[host]) << names[host] << " " << kOids[i];
      EXPECT_EQ(result.value, result.ok() ? ValueOf(kOids[i]) : "") << names[host];
    }
  }
  // Nothing was sent for the hosts without an address.
  EXPECT_EQ(first->received().size(), 2 * kOids.size());
}

// A service's engine: Serve on a thread of its own, hosts Posted from two
// other threads, each host with its own port and time per attempt (the
// engine's own port has nothing behind it, and its own timeout is longer
// than the test). Stop, called while silent hosts are still waiting, returns
// only once every host posted is done.
TEST(SNMPEngine, ServesHostsPostedFromOtherThreads) {
  Responder healthy(
      Decoded([](const ber::Request& r) { return std::vector<Outgoing>{{ReplyTo(r)}}; }));
  Responder silent(Decoded([](const ber::Request&) { return std::vector<Outgoing>{}; }));
  EngineOptions options;
  options.port = testing::UnusedUdpPort();
  options.timeout = std::chrono::hours(1);
  SNMPEngine engine(options);
  std::thread loop([&] { engine.Serve(); });

  constexpr int kHostsPerThread = 20;  // every other one silent
  std::mutex mutex;
  std::map<int, std::vector<HostAnswers>> done;  // by host number
  const auto post = [&](int first) {
    for (int host = first; host < first + kHostsPerThread; ++host) {
      HostGets gets{Loopback(), kCommunityText, kOids};
      const bool quiet = host % 2 == 1;
      gets.port = quiet ? silent.port() : healthy.port();
      gets.timeout = quiet ? 200ms : 10s;
      engine.Post(std::move(gets), [&, host](HostAnswers answers) {
        const std::lock_guard lock(mutex);
        done[host].push_back(std::move(answers));
      });
    }
  };
  std::thread firstPoster(post, 0);
  std::thread secondPoster(post, kHostsPerThread);
  firstPoster.join();
  secondPoster.join();
  engine.Stop();
  loop.join();  // a Serve that ignored the per-host timeout would hang here

  const std::lock_guard lock(mutex);
  ASSERT_EQ(done.size(), 2u * kHostsPerThread) << "every host done before Stop returned";
  for (const auto& [host, answers] : done) {
    SCOPED_TRACE("host " + std::to_string(host));
    ASSERT_EQ(answers.size(), 1u) << "done exactly once";
    ASSERT_EQ(answers[0].results.size(), kOids.size());
    for (std::size_t i = 0; i < kOids.size(); ++i) {
      const QueryResult& result = answers[0].results[i];
      if (host % 2 == 1) {
        EXPECT_EQ(QueryErrorName(result), NameOf(QueryError::kTimeout));
      } else {
        EXPECT_EQ(QueryErrorName(result), NameOf(QueryError::kNone));
        EXPECT_EQ(result.value, ValueOf(kOids[i]));
      }
    }
  }
  EXPECT_EQ(healthy.received().size(), kHostsPerThread * kOids.size());
  EXPECT_EQ(silent.received().size(), kHostsPerThread * kOids.size());
}

// What a child says of its progress as it goes: kept in memory shared with
// its parent, which reads it when the child is stopped for taking too long.
using Note = std::function<void(const std::string&)>;

// A stopped child's state, the kernel function it waits in and the
// descriptors it holds: a hung child says where it hung.
std::string StateOf(pid_t child) {
  const std::string proc = "/proc/" + std::to_string(child);
  std::string stat;
  std::string wchan;
  std::getline(std::ifstream(proc + "/stat"), stat);
  std::getline(std::ifstream(proc + "/wchan"), wchan);
  const auto name = stat.rfind(')');
  const char state = name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
  std::size_t descriptors = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(proc + "/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++descriptors;
  }
  return std::string("state ") + state + ", waiting in " + (wchan.empty() ? "?" : wchan) + ", " +
         std::to_string(descriptors) + " descriptors";
}

// The threads of this process.
std::size_t ThreadCount() {
  std::size_t threads = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/task", error), end;
       !error && entry != end; entry.increment(error)) {
    ++threads;
  }
  return threads;
}

// The test's main thread, and ThreadSanitizer's own, which takes care of
// its locks around a fork.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kThreadsAtStart = 2;
#else
constexpr std::size_t kThreadsAtStart = 1;
#endif

// Runs `body` in a child process and returns what it wrote, or why not.
// Only while this process has one thread: a lock another thread holds at
// the fork stays held in the child for ever, and AddressSanitizer's
// allocator does not take its locks around a fork. `body` starts whatever
// threads it needs itself.
std::string InChild(const std::function<std::string(const Note&)>& body) {
  if (const std::size_t threads = ThreadCount(); threads > kThreadsAtStart) {
    return "not forked: the test has " + std::to_string(threads - kThreadsAtStart) +
           " threads of its own";
  }
  constexpr std::size_t kNoteSize = 4096;
  void* shared =
      ::mmap(nullptr, kNoteSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return "no shared memory";
  const std::unique_ptr<void, std::function<void(void*)>> unmap(
      shared, [](void* page) { ::munmap(page, kNoteSize); });
  char* noted = static_cast<char*>(shared);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "no pipe";
  const UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    const Note note = [noted](const std::string& text) {
      const std::size_t size = std::min(text.size(), kNoteSize - 1);
      std::memcpy(noted, text.data(), size);
      noted[size] = '\0';
    };
    std::string text;
    try {
      text = body(note);
    } catch (const std::exception& error) {
      text = std::string("threw ") + error.what();
    }
    const ssize_t written = ::write(writeEnd.get(), text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  writeEnd.Close();
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    pollfd wait{readEnd.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // An answer already written counts even when this process ran late.
    if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
      text = "child timed out: " + StateOf(child);
      ::kill(child, SIGKILL);  // our own child, not yet waited for
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text.starts_with("child timed out") && noted[0] != '\0') {
    text += "; it last noted: " + std::string(noted);
  }
  return text;
}

// Agents on one port at two loopback addresses: one that answers, one
// silent.
struct AnsweringAndSilent {
  AnsweringAndSilent() {
    for (int attempt = 0; attempt < 5 && !silent; ++attempt) {
      try {
        answering = std::make_unique<Responder>(
            Decoded([](const ber::Request& r) { return std::vector<Outgoing>{{ReplyTo(r)}}; }),
            "127.0.0.1", 0);
        silent = std::make_unique<Responder>(
            Decoded([](const ber::Request&) { return std::vector<Outgoing>{}; }), "127.0.0.2",
            answering->port());
      } catch (const std::exception&) {
        silent.reset();  // the port was taken at the second address: another one
      }
    }
  }
  std::unique_ptr<Responder> answering;
  std::unique_ptr<Responder> silent;
};

// With few descriptors and many more hosts, hosts wait for a descriptor
// rather than fail: also when the rest of the program takes every free
// descriptor while hosts are in flight.
TEST(SNMPEngine, HostsWaitForADescriptorInsteadOfFailing) {
  const std::string outcome = InChild([](const Note& note) {
    const AnsweringAndSilent agents;
    if (!agents.silent) return std::string("no port free at both addresses");
    const std::uint16_t port = agents.answering->port();
    // Room for this many hosts whatever the child inherited: with room for
    // one only, 200 hosts would go one after another.
    constexpr std::size_t kRoom = 16;
    rlimit low{};
    if (::getrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("getrlimit failed");
    const std::size_t budget = DescriptorBudget();
    if (budget > kRoom) low.rlim_cur -= budget - kRoom;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("setrlimit failed");
    std::size_t done = 0;
    std::size_t socketErrors = 0;
    std::vector<UniqueFd> taken;
    bool takenWhileHostsLeft = false;
    const auto count = [&](const HostAnswers& answers) {
      ++done;
      for (const QueryResult& result : answers.results) {
        socketErrors += result.error == QueryError::kSocketError ? 1u : 0u;
      }
      note("done " + std::to_string(done) + ", socket errors " + std::to_string(socketErrors) +
           ", " + std::to_string(taken.size()) + " descriptors taken");
    };
    EngineOptions options;
    options.port = port;
    options.timeout = 300ms;
    SNMPEngine engine(options);
    // The silent host stays in flight while the first answering host is
    // done and takes every free descriptor; its timeout, well beyond the
    // others' replies, gives them back.
    HostGets silent{Loopback("127.0.0.2"), kCommunityText, kOids};
    silent.timeout = 1s;
    engine.Add(std::move(silent), [&](HostAnswers answers) {
      count(answers);
      taken.clear();
    });
    for (int host = 0; host < 200; ++host) {
      engine.Add({Loopback(), kCommunityText, kOids}, [&](HostAnswers answers) {
        count(answers);
        if (done != 1) return;
        for (;;) {
          UniqueFd fd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
          if (!fd) break;
          taken.push_back(std::move(fd));
        }
        takenWhileHostsLeft = !taken.empty();
      });
    }
    note("running");
    engine.Run();
    return "done " + std::to_string(done) + ", socket errors " + std::to_string(socketErrors) +
           (takenWhileHostsLeft ? ", every free descriptor taken while hosts were left" : "");
  });
  EXPECT_EQ(outcome,
            "done 201, socket errors 0, every free descriptor taken while hosts were left");
}

// An SNMPv3 agent for one user, scripted: discovery answered with its
// engine, GetRequests with each object's value, or with the Report the
// user-based security model sends when the request's engine or clock is
// not its own. Tests change its engine and clock between requests.
class V3Agent {
 public:
  explicit V3Agent(const Credentials& user) : user_(user), master_(usm::MasterKeys::Make(user)) {
    SetEngine({0x80, 0, 0x1F, 0x88, 1});
  }

  void SetEngine(ber::Bytes engineId) {
    const std::lock_guard lock(mutex_);
    engineId_ = std::move(engineId);
    keys_ = usm::LocalizedKeys::Make(*master_, engineId_);
  }
  void SetTime(std::int32_t time) {
    const std::lock_guard lock(mutex_);
    time_ = time;
  }
  // Changes an octet of each response after it is made.
  void ChangeReplies() {
    const std::lock_guard lock(mutex_);
    changeReplies_ = true;
  }

  // The next `count` GetRequests go unanswered.
  void DropGets(std::size_t count) {
    const std::lock_guard lock(mutex_);
    dropGets_ = count;
  }
  // The next discovery is answered after `ms`, keeping later requests
  // waiting too.
  void DelayNextDiscovery(int ms) {
    const std::lock_guard lock(mutex_);
    discoveryDelayMs_ = ms;
  }

  // Discovery requests and others received so far.
  std::pair<std::size_t, std::size_t> DiscoveriesAndGets() {
    const std::lock_guard lock(mutex_);
    return {discoveries_, gets_};
  }

  Responder::Script Script() {
    return [this](const std::vector<std::uint8_t>& datagram) { return Answer(datagram); };
  }

 private:
  std::vector<Outgoing> Answer(const std::vector<std::uint8_t>& datagram) {
    const std::lock_guard lock(mutex_);
    const v3::Decoded request = v3::DecodeMessage(datagram, &*keys_);
    const bool discovery =
        request.failure == usm::Failure::kNone && request.message.engine.engineId.empty();
    ++(discovery ? discoveries_ : gets_);
    if (!discovery && dropGets_ > 0) {
      --dropGets_;
      return {};
    }
    v3::Message reply;
    reply.engine = {engineId_, kBoots, time_};
    reply.userName = user_.username;
    reply.contextEngineId = engineId_;
    if (request.failure == usm::Failure::kNone && !discovery) {
      reply.msgId = request.message.msgId;
      reply.pdu.requestId = request.message.pdu.requestId;
      if (std::abs(request.message.engine.time - time_) > 150) {
        // Authenticated, so the reader may take the agent's clock from it.
        reply.flags = v3::flag::kAuth;
        return Report(reply, v3::ReportReason::kNotInTimeWindow, &*keys_);
      }
      reply.flags = request.message.flags & (v3::flag::kAuth | v3::flag::kPriv);
      reply.pdu.type = ber::tag::kGetResponse;
      for (const ber::Binding& binding : request.message.pdu.bindings) {
        reply.pdu.bindings.push_back({binding.oid, ber::Value::OctetString(ValueOf(binding.oid))});
      }
      auto encoded = v3::EncodeMessage(reply, &*keys_, 1).value_or(ber::Bytes());
      if (changeReplies_ && !encoded.empty()) encoded.back() ^= 1;
      return {{encoded}};
    }
    // Discovery, or a request to another engine: unknownEngineID, in clear.
    const v3::Decoded clear = v3::DecodeMessage(datagram, nullptr);
    const v3::Response asked = v3::DecodeResponse(datagram, nullptr, "");
    reply.msgId = asked.msgId;
    reply.pdu.requestId = clear.failure == usm::Failure::kNone ? clear.message.pdu.requestId : 0;
    reply.userName = clear.message.userName;
    auto report = Report(reply, v3::ReportReason::kUnknownEngineId, nullptr);
    if (discovery) report.front().delayMs = std::exchange(discoveryDelayMs_, 0);
    return report;
  }

  static std::vector<Outgoing> Report(v3::Message& reply, v3::ReportReason reason,
                                      const usm::LocalizedKeys* keys) {
    reply.pdu.type = ber::tag::kReport;
    reply.pdu.bindings = {{v3::ReportOid(reason), ber::Value::Counter32(1)}};
    const auto encoded = v3::EncodeMessage(reply, keys, 1);
    return {{encoded.value_or(ber::Bytes())}};
  }

  static constexpr std::int32_t kBoots = 3;
  Credentials user_;
  std::optional<usm::MasterKeys> master_;
  std::mutex mutex_;
  ber::Bytes engineId_;
  std::optional<usm::LocalizedKeys> keys_;
  std::int32_t time_ = 1000;
  bool changeReplies_ = false;
  std::size_t discoveries_ = 0;
  std::size_t gets_ = 0;
  std::size_t dropGets_ = 0;
  int discoveryDelayMs_ = 0;
};

Credentials V3User() {
  return testing::V3User("ups-reader", SecurityLevel::kAuthPriv, AuthProtocol::kSha256,
                         PrivProtocol::kAes128, "an auth passphrase", "a priv passphrase");
}

// The engine's SNMPv3 reads of one host at a time, its engine and clock
// remembered from one host to the next.
class V3Reads {
 public:
  explicit V3Reads(std::uint16_t port, unsigned retries = 0, std::chrono::milliseconds timeout = 2s)
      : engine_(Options(port, retries, timeout)), security_(MakeSecurity(V3User())) {}

  HostAnswers Read() {
    HostGets gets;
    gets.address = Loopback();
    gets.oids = kOids;
    gets.security = security_;
    HostAnswers answers;
    engine_.Add(std::move(gets), [&](HostAnswers done) { answers = std::move(done); });
    engine_.Run();
    return answers;
  }

 private:
  static EngineOptions Options(std::uint16_t port, unsigned retries,
                               std::chrono::milliseconds timeout) {
    EngineOptions options;
    options.port = port;
    options.retries = retries;
    options.timeout = timeout;
    return options;
  }
  SNMPEngine engine_;
  std::shared_ptr<const SnmpSecurity> security_;
};

void ExpectValues(const HostAnswers& answers) {
  ASSERT_EQ(answers.results.size(), kOids.size());
  for (std::size_t i = 0; i < kOids.size(); ++i) {
    EXPECT_EQ(answers.results[i].value, ValueOf(kOids[i]))
        << DescribeQueryError(answers.results[i]);
  }
}

TEST(SNMPEngineV3, TheEngineIsAskedForOnceAndRememberedPerAgent) {
  V3Agent script(V3User());
  Responder agent(script.Script());
  V3Reads reads(agent.port());
  ExpectValues(reads.Read());
  ExpectValues(reads.Read());
  EXPECT_EQ(script.DiscoveriesAndGets(), std::make_pair(std::size_t{1}, 2 * kOids.size()));
}

// The agent's clock jumps: its authenticated notInTimeWindow Report sets
// the engine's right, and each request is sent once more.
TEST(SNMPEngineV3, ATimeWindowReportIsTakenAndEachRequestSentOnceMore) {
  V3Agent script(V3User());
  Responder agent(script.Script());
  V3Reads reads(agent.port());
  ExpectValues(reads.Read());
  script.SetTime(50000);
  ExpectValues(reads.Read());
  EXPECT_EQ(script.DiscoveriesAndGets(), std::make_pair(std::size_t{1}, 3 * kOids.size()));
}

// An agent that answers with another engine ID each time costs one
// remembered engine, not one more per ID: the keys of an engine forgotten
// go with it.
TEST(SNMPEngineV3, EverNewEngineIdsAtOneAgentAreRememberedOnce) {
  V3Agent script(V3User());
  Responder agent(script.Script());
  EngineOptions options;
  options.port = agent.port();
  SNMPEngine engine(options);
  const auto security = MakeSecurity(V3User());
  constexpr std::uint8_t kEngines = 200;
  for (std::uint8_t id = 1; id <= kEngines; ++id) {
    script.SetEngine({0x80, 0, 0x1F, 0x88, 4, id});
    HostGets gets;
    gets.address = Loopback();
    gets.oids = {kOids[0]};
    gets.security = security;
    HostAnswers answers;
    engine.Add(std::move(gets), [&](HostAnswers done) { answers = std::move(done); });
    engine.Run();
    ASSERT_TRUE(answers.results.at(0).ok()) << DescribeQueryError(answers.results[0]);
    EXPECT_EQ(engine.AgentsRemembered(), 1u);
  }
  EXPECT_EQ(script.DiscoveriesAndGets().first, std::size_t{kEngines});
}

// An authenticated reply from before the engine's latest time at the same
// boot is a replay (RFC 3414's time window): dropped, not taken, so its
// clock cannot wind the engine back and the get waits for a real reply.
TEST(SNMPEngineV3, AReplyFromBeforeTheTimeWindowIsDropped) {
  V3Agent script(V3User());
  Responder agent(script.Script());
  V3Reads reads(agent.port(), 0, 300ms);
  ExpectValues(reads.Read());
  script.SetTime(1000 - 151);
  for (const QueryResult& result : reads.Read().results) {
    EXPECT_EQ(result.error, QueryError::kTimeout) << DescribeQueryError(result);
  }
}

// The agent is another engine now (its ID changed, as after a
// replacement): unknownEngineID makes the engine ask for it again, once.
TEST(SNMPEngineV3, AnotherEngineAtTheAddressIsDiscoveredAgain) {
  V3Agent script(V3User());
  Responder agent(script.Script());
  V3Reads reads(agent.port());
  ExpectValues(reads.Read());
  script.SetEngine({0x80, 0, 0x1F, 0x88, 2});
  ExpectValues(reads.Read());
  EXPECT_EQ(script.DiscoveriesAndGets(), std::make_pair(std::size_t{2}, 3 * kOids.size()));
}

// Two reads of one agent at once, after its engine changed: the first
// hears nothing and retries while the second, told unknownEngineID, is
// asking for the engine again. The retry goes out with the session it
// started with; neither read is lost to the other's rediscovery.
TEST(SNMPEngineV3, ARetryDuringAnotherReadsRediscoveryKeepsItsSession) {
  V3Agent script(V3User());
  Responder agent(script.Script());
  EngineOptions options;
  options.port = agent.port();
  options.retries = 1;
  options.timeout = 5s;
  SNMPEngine engine(options);
  const auto security = MakeSecurity(V3User());
  const auto read = [&](std::chrono::milliseconds timeout, HostAnswers& into) {
    HostGets gets;
    gets.address = Loopback();
    gets.oids = kOids;
    gets.security = security;
    gets.timeout = timeout;
    engine.Add(std::move(gets), [&into](HostAnswers done) { into = std::move(done); });
  };
  HostAnswers first;
  read(5s, first);
  engine.Run();
  ExpectValues(first);

  script.SetEngine({0x80, 0, 0x1F, 0x88, 2});
  script.DropGets(kOids.size());
  script.DelayNextDiscovery(800);
  HostAnswers retrying;
  HostAnswers rediscovering;
  read(200ms, retrying);
  read(5s, rediscovering);
  engine.Run();
  ExpectValues(rediscovering);
  ASSERT_EQ(retrying.results.size(), kOids.size());
  for (const QueryResult& result : retrying.results) {
    EXPECT_TRUE(result.ok() || result.error == QueryError::kTimeout) << DescribeQueryError(result);
  }
}

// An agent that answers one probe learns its request ids; with them it
// forges unauthenticated Reports for the next probe of another agent,
// guessing the ids that would follow. None is taken: ids are drawn, not
// counted, so the next probe only times out.
TEST(SNMPEngineV3, ReportsForgedWithGuessedIdsSettleNothing) {
  V3Agent script(V3User());
  Responder answering(script.Script());
  EngineOptions options;
  options.port = answering.port();
  options.timeout = 300ms;
  SNMPEngine engine(options);
  const auto security = MakeSecurity(V3User());
  HostAnswers first;
  HostGets gets;
  gets.address = Loopback();
  gets.oids = kOids;
  gets.security = security;
  engine.Add(gets, [&](HostAnswers done) { first = std::move(done); });
  engine.Run();
  ExpectValues(first);
  std::int64_t highest = 0;
  for (const auto& datagram : answering.received()) {
    highest = std::max<std::int64_t>(highest, v3::PeekMsgId(datagram).value_or(0));
  }
  ASSERT_GT(highest, 0);

  Responder forging(
      [highest = static_cast<std::int32_t>(highest)](const std::vector<std::uint8_t>&) {
        std::vector<Outgoing> forged;
        for (std::int32_t guess = highest + 1; guess <= highest + 40; ++guess) {
          for (const std::int32_t requestId : {0, guess - 1, guess + 1}) {
            v3::Message report;
            report.msgId = guess;
            report.engine = {{0x80, 0, 0x1F, 0x88, 9}, 1, 1};
            report.pdu.type = ber::tag::kReport;
            report.pdu.requestId = requestId;
            report.pdu.bindings = {
                {v3::ReportOid(v3::ReportReason::kUnknownUserName), ber::Value::Counter32(1)}};
            forged.push_back({v3::EncodeMessage(report, nullptr, 1).value_or(ber::Bytes())});
          }
        }
        return forged;
      });
  gets.port = forging.port();
  HostAnswers second;
  engine.Add(gets, [&](HostAnswers done) { second = std::move(done); });
  engine.Run();
  ASSERT_EQ(second.results.size(), kOids.size());
  for (const QueryResult& result : second.results) {
    EXPECT_EQ(result.error, QueryError::kTimeout) << DescribeQueryError(result);
  }
}

// A silent SNMPv3 agent costs one timeout per attempt: its discovery
// goes unanswered, and every object has the timeout that says a wrong
// privacy passphrase also ends so.
TEST(SNMPEngineV3, ASilentAgentFailsAtDiscoveryOnceEachAttempt) {
  Responder agent([](const std::vector<std::uint8_t>&) { return std::vector<Outgoing>{}; });
  V3Reads reads(agent.port(), 1, 200ms);
  const HostAnswers answers = reads.Read();
  ASSERT_EQ(answers.results.size(), kOids.size());
  for (const QueryResult& result : answers.results) {
    EXPECT_EQ(result.error, QueryError::kTimeout);
    EXPECT_TRUE(result.privacy);
  }
  const auto received = agent.received();
  EXPECT_EQ(received.size(), 2u);
  for (const auto& datagram : received) {
    const v3::Decoded request = v3::DecodeMessage(datagram, nullptr);
    EXPECT_EQ(request.failure, usm::Failure::kNone);
    EXPECT_TRUE(request.message.engine.engineId.empty()) << "a discovery request";
  }
}

// A reply that does not authenticate (changed on its way) is named, not
// waited out.
TEST(SNMPEngineV3, AReplyThatDoesNotAuthenticateIsNamed) {
  V3Agent script(V3User());
  script.ChangeReplies();
  Responder agent(script.Script());
  V3Reads reads(agent.port());
  for (const QueryResult& result : reads.Read().results) {
    EXPECT_EQ(result.error, QueryError::kReplyWrongDigest);
    EXPECT_EQ(QueryErrorName(result), "wrong-digest");
  }
}

// An agent on ::1: the engine connects over IPv6, and its replies come
// from the address and port asked.
TEST(SNMPEngine, ReadsAnAgentOverIPv6) {
  std::unique_ptr<Responder> agent;
  try {
    agent = std::make_unique<Responder>(
        Decoded([](const ber::Request& r) { return std::vector<Outgoing>{{ReplyTo(r)}}; }), "::1",
        0);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "::1 is not configured: " << e.what();
  }
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    EngineOptions options;
    options.port = agent->port();
    options.timeout = 2s;
    const auto answers = QueryHosts({{host, kCommunityText, kOids}}, options);
    ASSERT_EQ(answers.size(), 1u);
    ExpectValues(answers[0]);
  }
  const auto address = ParseIpAddress("[::1]");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->family, AF_INET6);
  EXPECT_EQ(IpAddressText(*address), "::1");
}

// Brings the loopback interface of a new network namespace up.
bool LoopbackUp() {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  return ::ioctl(fd.get(), SIOCSIFFLAGS, &request) == 0;
}

// `body` run against the system's resolver and a name server that never
// answers: in a child with its own network and mount namespaces, its own
// resolv.conf and hosts file (ups-in-hosts is 127.0.0.7), so nothing
// leaves the child. `body` gets the name server's socket. "skip: ..." when
// the child cannot be set up so.
std::string WithSilentNameServer(const std::function<std::string(int server)>& body) {
  const testing::TempDir dir;
  std::ofstream(dir.File("resolv.conf")) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  std::ofstream(dir.File("hosts")) << "127.0.0.7 ups-in-hosts\n";
  const std::string resolv = dir.File("resolv.conf");
  const std::string hostsFile = dir.File("hosts");
  return InChild([&](const Note&) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return std::string("skip: no namespaces");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 || !LoopbackUp()) {
      return std::string("skip: cannot set the namespace up");
    }
    // The name server: a socket that takes queries and never answers.
    const UniqueFd server(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr = Loopback();
    if (::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return std::string("skip: cannot bind the name server");
    }
    return body(server.get());
  });
}

// Dotted quad, "lookup-timeout" or "host-not-resolvable".
std::string Shown(const HostAddress& host) {
  char dotted[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &host.address.bytes, dotted, sizeof dotted);
  return host.failure == LookupFailure::kNone      ? dotted
         : host.failure == LookupFailure::kTimeout ? "lookup-timeout"
                                                   : "host-not-resolvable";
}

TEST(LookUpHosts, ANameServerThatNeverAnswersCostsOneTimeout) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount and network namespace";
#if defined(__SANITIZE_THREAD__)
  // glibc starts getaddrinfo_a's threads itself, unseen by ThreadSanitizer,
  // whose hooks then crash in them.
  GTEST_SKIP() << "getaddrinfo_a's threads cannot run under ThreadSanitizer";
#endif
  const std::string outcome = WithSilentNameServer([](int server) {
    const auto found =
        LookUpHosts({"ups.silent.test", "ups-in-hosts", "127.0.0.9", "ups.silent.test"}, 300ms);
    std::string text;
    for (const HostAddress& host : found) text += Shown(host) + " ";
    int queries = 0;
    char buffer[512];
    while (::recv(server, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++queries;
    return text + "queries " + std::to_string(queries);
  });
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome;
  // The silent name asked once: one question for its IPv4 address (A),
  // one for its IPv6 address (AAAA).
  EXPECT_EQ(outcome, "lookup-timeout 127.0.0.7 127.0.0.9 lookup-timeout queries 2");
}

// What LookupThreads answered, and when, for each name asked.
class LookupAnswers {
 public:
  using Clock = LookupThreads::Clock;
  // The `done` of a lookup of `name`.
  LookupThreads::Done For(const std::string& name) {
    return [this, name](const HostAddress& found) {
      const std::lock_guard lock(mutex_);
      answers_[name].push_back({found, Clock::now()});
      changed_.notify_all();
    };
  }
  struct Answer {
    HostAddress found;
    Clock::time_point at;
  };
  // Waits up to `limit` for the first answer for `name`.
  std::optional<Answer> WaitFor(const std::string& name, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return answers_.contains(name); });
    if (!answers_.contains(name)) return std::nullopt;
    return answers_[name].front();
  }
  // Every answer, by name.
  std::map<std::string, std::vector<Answer>> All() {
    const std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<Answer>> answers_;
};

// Names that need no resolver, more than the threads: each waits its turn
// on a thread that another one ended on, answered once and at once.
TEST(LookupThreads, NamesBeyondTheBoundTakeTurns) {
  LookupAnswers answers;
  const auto start = LookupAnswers::Clock::now();
  {
    LookupThreads lookups(2);
    for (int i = 1; i <= 40; ++i) {
      ASSERT_TRUE(lookups.Start("127.0.1." + std::to_string(i), start + 20s,
                                answers.For("127.0.1." + std::to_string(i))));
    }
    ASSERT_TRUE(lookups.Start(std::string("no\0such", 7), start + 20s, answers.For("nul")));
    EXPECT_TRUE(answers.WaitFor("127.0.1.40", 10s));
    lookups.Stop();
    EXPECT_FALSE(lookups.Start("127.0.0.1", start + 20s, answers.For("after stop")));
  }
  const auto all = answers.All();
  EXPECT_EQ(all.size(), 41u);
  for (const auto& [name, said] : all) {
    ASSERT_EQ(said.size(), 1u) << name;
    EXPECT_EQ(Shown(said.front().found), name == "nul" ? "host-not-resolvable" : name);
  }
  EXPECT_LT(LookupAnswers::Clock::now() - start, 5s);
}

// Against a name server that never answers: many names of it wait out
// their own deadlines on threads of their own, while a name the hosts file
// knows is answered at once; beyond the bound, a name waits its turn and
// at worst times out at its own deadline.
TEST(LookupThreads, ASlowNameDelaysNoOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount and network namespace";
  const std::string outcome = WithSilentNameServer([](int) {
    std::string text;
    for (const std::size_t bound : {std::size_t{64}, std::size_t{8}}) {
      LookupAnswers answers;
      LookupThreads lookups(bound);
      const auto start = LookupAnswers::Clock::now();
      for (int i = 0; i < 12; ++i) {
        const std::string name = "ups" + std::to_string(i) + ".silent.test";
        lookups.Start(name, start + 1500ms + i * 10ms, answers.For(name));
      }
      const auto quickDeadline = start + 800ms;
      lookups.Start("ups-in-hosts", quickDeadline, answers.For("ups-in-hosts"));
      const auto quick = answers.WaitFor("ups-in-hosts", 5s);
      lookups.Stop();
      // The quick name's answer and when; then how many slow ones timed
      // out, none before its deadline nor long after.
      text += !quick                      ? "none"
              : quick->at < start + 400ms ? Shown(quick->found) + " at once"
              : quick->at >= quickDeadline && quick->at < quickDeadline + 400ms
                  ? Shown(quick->found) + " at its deadline"
                  : Shown(quick->found) + " late";
      text += "; ";
      int inTime = 0;
      for (const auto& [name, said] : answers.All()) {
        if (name == "ups-in-hosts") continue;
        const int i = std::stoi(name.substr(3));
        const auto deadline = start + 1500ms + i * 10ms;
        if (said.size() == 1 && said[0].found.failure == LookupFailure::kTimeout &&
            said[0].at >= deadline && said[0].at < deadline + 500ms) {
          ++inTime;
        }
      }
      text += std::to_string(inTime) + " timed out in time\n";
    }
    return text;
  });
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome,
            "127.0.0.7 at once; 12 timed out in time\n"
            "lookup-timeout at its deadline; 12 timed out in time\n");
}

}  // namespace
}  // namespace upsprobe
