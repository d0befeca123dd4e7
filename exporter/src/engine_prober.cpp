#include "exporter/engine_prober.h"

#include <arpa/inet.h>

#include <cstring>

#include "ups/catalogue.h"

namespace upsprobe::exporter {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ReadingOids() {
  std::vector<std::string> oids;
  for (const ReadingRow& row : kReadings) oids.emplace_back(row.oid);
  return oids;
}

// A reading in which every object failed for `error`.
HostReading FailedReading(const std::string& host, QueryError error) {
  HostAnswers answers;
  QueryResult failure;
  failure.error = error;
  answers.results.assign(kReadings.size(), failure);
  answers.started = std::chrono::system_clock::now();
  return ReadingOf(host, answers);
}

EngineOptions Options(unsigned retries) {
  EngineOptions options;
  options.retries = retries;
  return options;
}

}  // namespace

EngineProber::EngineProber(unsigned retries, std::size_t lookupThreads)
    : engine_(Options(retries)) {
  loop_ = std::thread([this] { engine_.Serve(); });
  for (std::size_t i = 0; i < lookupThreads; ++i) {
    lookupThreads_.emplace_back([this](std::stop_token stop) { LookUp(stop); });
  }
}

EngineProber::~EngineProber() { Stop(); }

void EngineProber::Stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  for (auto& thread : lookupThreads_) thread.request_stop();
  changed_.notify_all();
  lookupThreads_.clear();  // joins, after the lookups in progress
  engine_.Stop();
  if (loop_.joinable()) loop_.join();
}

void EngineProber::Read(const Target& target, const IpAddress& address,
                        std::chrono::milliseconds timeout,
                        std::shared_ptr<const SnmpSecurity> security, ProbeDone done) {
  HostGets gets;
  gets.address = address;
  gets.community = kCommunity;
  gets.oids = ReadingOids();
  gets.port = target.port;
  gets.timeout = timeout;
  gets.security = std::move(security);
  engine_.Post(std::move(gets), [host = target.host, done = std::move(done)](HostAnswers answers) {
    done({false, ReadingOf(host, answers)});
  });
}

void EngineProber::Start(const Target& target, std::chrono::milliseconds timeout,
                         const AllowList* allow, std::shared_ptr<const SnmpSecurity> security,
                         ProbeDone done) {
  if (const auto address = ParseIpAddress(target.host)) {
    if (allow != nullptr && !allow->AllowsHost(target.host)) {
      done({true, {}});
      return;
    }
    Read(target, *address, timeout, std::move(security), std::move(done));
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    if (!stopped_) {
      lookups_.push_back(
          {target, timeout, Clock::now() + timeout, allow, std::move(security), std::move(done)});
      changed_.notify_one();
      return;
    }
  }
  done({false, FailedReading(target.host, QueryError::kHostNotResolvable)});
}

void EngineProber::LookUp(std::stop_token stop) {
  for (;;) {
    Lookup lookup;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !lookups_.empty(); });
      if (lookups_.empty()) return;  // stopping
      lookup = std::move(lookups_.front());
      lookups_.pop_front();
    }
    // What is left of the probe's time after waiting for a lookup thread.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lookup.deadline - Clock::now());
    if (left.count() <= 0) {
      lookup.done({false, FailedReading(lookup.target.host, QueryError::kLookupTimeout)});
      continue;
    }
    const HostAddress found = LookUpHosts({lookup.target.host}, left).at(0);
    if (found.failure != LookupFailure::kNone) {
      lookup.done({false, FailedReading(lookup.target.host, found.failure == LookupFailure::kTimeout
                                                                ? QueryError::kLookupTimeout
                                                                : QueryError::kHostNotResolvable)});
      continue;
    }
    if (lookup.allow != nullptr) {
      if (!lookup.allow->AllowsAddress(found.address)) {
        lookup.done({true, {}});
        continue;
      }
    }
    Read(lookup.target, found.address, lookup.timeout, std::move(lookup.security),
         std::move(lookup.done));
  }
}

}  // namespace upsprobe::exporter
