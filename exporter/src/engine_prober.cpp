/*
 * Reads UPSes for the exporter through one SNMPEngine served on a thread of its own. A target
 * given as an address is checked against the allow list and read at once; a name is looked up
 * through LookupThreads by the probe's deadline, and the address found is checked before anything
 * is sent. A reading is a first round of gets and, when NextRoundOids asks for more, a second
 * round within what is left of the timeout, the two answers joined into one reading.
 */
#include "exporter/engine_prober.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "ups/catalogue.h"

namespace upsprobe::exporter {

namespace {

using Clock = std::chrono::steady_clock;

// A reading in which every object failed for `error`.
HostReading FailedReading(const std::string& host, QueryError error) {
  HostAnswers answers;
  QueryResult failure;
  failure.error = error;
  // As many failures as the automatic MIB's first round asks for objects, so ReadingOf lays them
  // out like any first round.
  answers.results.assign(FirstRoundOids(Mib::kAuto).size(), failure);
  answers.started = std::chrono::system_clock::now();
  return ReadingOf(host, Mib::kAuto, answers);
}

EngineOptions Options(unsigned retries) {
  EngineOptions options;
  options.retries = retries;
  return options;
}

}  // namespace

EngineProber::EngineProber(unsigned retries, std::size_t lookupThreads)
    : engine_(Options(retries)), lookups_(lookupThreads) {
  // Started in the body, once engine_ and lookups_ are built.
  loop_ = std::thread([this] { engine_.Serve(); });
}

EngineProber::~EngineProber() { Stop(); }

void EngineProber::Stop() {
  {
    const std::lock_guard lock(mutex_);
    // A second Stop, such as the destructor's after an explicit one, does nothing.
    if (stopped_) return;
    stopped_ = true;
  }
  lookups_.Stop();  // after the lookups in progress, each by its deadline
  engine_.Stop();
  if (loop_.joinable()) loop_.join();
}

void EngineProber::Read(const Target& target, const IpAddress& address,
                        std::chrono::milliseconds timeout,
                        std::shared_ptr<const SnmpSecurity> security, ProbeDone done) {
  HostGets gets;
  gets.address = address;
  gets.community = kCommunity;
  gets.oids = FirstRoundOids(target.mib);
  gets.port = target.port;
  gets.timeout = timeout;
  gets.security = std::move(security);
  // Copied before gets is moved into Post, so a second round keeps the address, port, community
  // and security.
  HostGets again = gets;
  const auto read = [this, host = target.host, mib = target.mib, timeout, again = std::move(again),
                     done = std::move(done)](HostAnswers first) mutable {
    std::vector<std::string> more = NextRoundOids(mib, first.results);
    if (more.empty()) {
      done({false, ReadingOf(host, mib, first)});
      return;
    }
    // A UPS-MIB card's second round, within what is left of the probe's
    // time (on the engine's thread, so Add is safe).
    again.oids = std::move(more);
    // E.g. a 2000 ms timeout and a first round of 1234.2 ms leave 765 ms; a first round of 1950 ms
    // leaves 50, raised to 100.
    again.timeout = std::max(
        kLeastProbeTimeout, timeout - std::chrono::ceil<std::chrono::milliseconds>(first.duration));
    engine_.Add(std::move(again), [host, mib, first = std::move(first),
                                   done = std::move(done)](HostAnswers second) mutable {
      done({false, ReadingOf(host, mib, Joined(std::move(first), std::move(second)))});
    });
  };
  engine_.Post(std::move(gets), read);
}

void EngineProber::Start(const Target& target, std::chrono::milliseconds timeout,
                         const AllowList* allow, std::shared_ptr<const SnmpSecurity> security,
                         ProbeDone done) {
  // An address is matched against the listed ranges as it stands, with no lookup.
  if (const auto address = ParseIpAddress(target.host)) {
    if (allow != nullptr && !allow->AllowsHost(target.host)) {
      done({true, {}});
      return;
    }
    Read(target, *address, timeout, std::move(security), std::move(done));
    return;
  }
  const auto lookedUp = [this, target, timeout, allow, security,
                         done](const HostAddress& found) mutable {
    if (found.failure != LookupFailure::kNone) {
      // A lookup timeout is told apart from every other lookup failure.
      done({false, FailedReading(target.host, found.failure == LookupFailure::kTimeout
                                                  ? QueryError::kLookupTimeout
                                                  : QueryError::kHostNotResolvable)});
      return;
    }
    if (allow != nullptr && !allow->AllowsAddress(found.address)) {
      done({true, {}});
      return;
    }
    Read(target, found.address, timeout, std::move(security), std::move(done));
  };
  // A lookup that cannot be started fails the probe at once as an unresolvable host.
  if (!lookups_.Start(target.host, Clock::now() + timeout, lookedUp)) {
    done({false, FailedReading(target.host, QueryError::kHostNotResolvable)});
  }
}

}  // namespace upsprobe::exporter
