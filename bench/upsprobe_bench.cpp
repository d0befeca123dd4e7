// Where the time of a reading goes: the codec, one query's round trip, a
// whole reading against Net-SNMP's agent, and beside them the floor that
// the network stack sets, a bare UDP round trip on a socket kept open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <thread>

#include "base/unique_fd.h"
#include "cycle.h"
#include "engine/query.h"
#include "helpers/responder.h"
#include "helpers/snmpd.h"
#include "sim/known_ups.h"
#include "sim/simulated_ups.h"
#include "snmp/ber.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;

// Both codec benchmarks use the run-time object, so the encoded request and the decoded reply name
// the same OID.
const char* const kRunTime = Reading(ReadingId::RunTimeRemaining).oid;

// Only building the GetRequest datagram is timed; DoNotOptimize keeps the result from being
// optimised away.
void BM_EncodeGetRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto datagram = ber::EncodeGetRequest(kRunTime, kCommunity);
    benchmark::DoNotOptimize(datagram.data());
  }
}
BENCHMARK(BM_EncodeGetRequest);

void BM_DecodeReplyValue(benchmark::State& state) {
  // The reply is encoded once, outside the loop, so only decoding is timed.
  const auto reply =
      ber::EncodeGetResponse(kCommunity, 0, 0, 0, {{kRunTime, ber::Value::TimeTicks(372000)}});
  for (auto _ : state) {
    auto value = ber::DecodeReplyValue(reply, kRunTime);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DecodeReplyValue);

// The simulated UPS answering on a loopback port from its own thread.
class SimulatedAgent {
 public:
  // Each datagram goes to the simulated UPS; its reply, when there is one, becomes the single
  // outgoing datagram, and a datagram it drops sends nothing.
  SimulatedAgent()
      : responder_([this](const std::vector<std::uint8_t>& datagram) {
          auto answer = ups_.Handle(datagram);
          std::vector<testing::Outgoing> out;
          if (answer.reply) out.push_back({std::move(*answer.reply)});
          return out;
        }) {}
  std::uint16_t port() const { return responder_.port(); }

 private:
  // Declared before responder_: members are built in declaration order and destroyed in reverse,
  // so ups_ lives as long as the responder's callback can use it.
  SimulatedUps ups_{1};
  testing::Responder responder_;
};

// Request-reply round trips of the same datagrams on one connected socket:
// what the kernel and the agent cost, with no per-query set-up.
void BareRoundTrips(benchmark::State& state, std::uint16_t port, const std::string& address) {
  const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The socket is connected to this peer, so send and recv need no address and the kernel delivers
  // only that agent's datagrams.
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
  ::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  // Requests are encoded once, one per reading row, before timing starts, so each iteration costs
  // only the round trips.
  std::vector<ber::Bytes> requests;
  for (const auto& row : kReadings) requests.push_back(ber::EncodeGetRequest(row.oid, kCommunity));
  std::array<std::uint8_t, 8192> buffer{};
  for (auto _ : state) {
    for (const auto& request : requests) {
      ::send(fd.get(), request.data(), request.size(), 0);
      pollfd wait{fd.get(), POLLIN, 0};
      // Each reply gets up to 5000 ms; a timeout or failed receive marks the run as failed, and
      // break leaves the request loop.
      if (::poll(&wait, 1, 5000) != 1 || ::recv(fd.get(), buffer.data(), buffer.size(), 0) <= 0) {
        state.SkipWithError("no reply");
        break;
      }
    }
  }
  // Items are single round trips: iterations times the number of requests, so the reported rate is
  // per query.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(requests.size()));
}

// Each iteration is one complete QuerySNMPValue call, with its own set-up, against the simulator;
// an empty value marks the run as failed.
void BM_GetSNMPValueRoundTrip_Simulator(benchmark::State& state) {
  SimulatedAgent agent;
  const tSNMPRec request{kRunTime, kCommunity, "127.0.0.1"};
  for (auto _ : state) {
    auto value = QuerySNMPValue(request, agent.port(), 5s);
    if (value.empty()) state.SkipWithError("no value");
    benchmark::DoNotOptimize(value);
  }
}
// Wall-clock time, since most of each query is spent waiting on the kernel and the agent's thread
// rather than on this thread's CPU.
BENCHMARK(BM_GetSNMPValueRoundTrip_Simulator)->UseRealTime();

// The floor that BM_GetSNMPValueRoundTrip_Simulator and a reading's queries are compared against.
void BM_NineBareRoundTrips_Simulator(benchmark::State& state) {
  SimulatedAgent agent;
  BareRoundTrips(state, agent.port(), "127.0.0.1");
}
BENCHMARK(BM_NineBareRoundTrips_Simulator)->UseRealTime();

// A view that keeps nothing: the reading's own cost.
class NullView final : public ProbeView {
 public:
  // Every reading this view drives queries the loopback address.
  std::string HostText() override { return "127.0.0.1"; }
  void ClearLines() override {}
  void AppendLine(const std::string& line) override { benchmark::DoNotOptimize(line.data()); }
  void SetScreenCursor(ScreenCursor) override {}
};

// Null when Net-SNMP is missing or its agent did not start, so the benchmarks that need it skip
// rather than hang.
std::unique_ptr<testing::Snmpd> StartSnmpd() {
  if (!testing::NetSnmpAvailable()) return nullptr;
  auto agent = std::make_unique<testing::Snmpd>(KnownUpsObjects());
  if (!agent->running()) return nullptr;
  return agent;
}

void BM_ProbeCycle_Snmpd(benchmark::State& state) {
  const auto agent = StartSnmpd();
  if (!agent) {
    state.SkipWithError("snmpd is not available");
    return;
  }
  NullView view;
  const std::uint16_t port = agent->port();
  // The query goes to the agent's own port with a 5 s timeout instead of the window's default
  // query.
  const SNMPQuery query = [port](const tSNMPRec& r) { return QuerySNMPValue(r, port, 5s); };
  for (auto _ : state) {
    // RunProbeCycle returns false when the run-time line was not written, which here counts as a
    // failed run.
    if (!RunProbeCycle(view, query)) state.SkipWithError("incomplete reading");
  }
}
// Reported in microseconds.
BENCHMARK(BM_ProbeCycle_Snmpd)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_NineBareRoundTrips_Snmpd(benchmark::State& state) {
  const auto agent = StartSnmpd();
  if (!agent) {
    state.SkipWithError("snmpd is not available");
    return;
  }
  BareRoundTrips(state, agent->port(), agent->address());
}
BENCHMARK(BM_NineBareRoundTrips_Snmpd)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace upsprobe

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
