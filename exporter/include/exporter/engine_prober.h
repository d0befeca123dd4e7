// The exporter's prober: readings through one SNMP engine on a thread of
// its own, the way upsprobe-read reads (each object its own request, all
// nine in flight together), so a silent UPS costs one timeout and holds no
// thread. Host names are looked up by a few lookup threads, each lookup
// bounded by its probe's timeout.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "exporter/exporter.h"

namespace upsprobe::exporter {

class EngineProber final : public Prober {
 public:
  explicit EngineProber(unsigned retries, std::size_t lookupThreads = 4);
  ~EngineProber() override;
  EngineProber(const EngineProber&) = delete;
  EngineProber& operator=(const EngineProber&) = delete;

  void Start(const Target& target, std::chrono::milliseconds timeout, const AllowList* allow,
             std::shared_ptr<const SnmpSecurity> security, ProbeDone done) override;
  std::size_t AgentsRemembered() const override { return engine_.AgentsRemembered(); }
  // Waits for the readings in progress, then ends the threads.
  void Stop();

 private:
  struct Lookup {
    Target target;
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::time_point deadline;
    const AllowList* allow;
    std::shared_ptr<const SnmpSecurity> security;
    ProbeDone done;
  };
  void Read(const Target& target, const IpAddress& address, std::chrono::milliseconds timeout,
            std::shared_ptr<const SnmpSecurity> security, ProbeDone done);
  void LookUp(std::stop_token stop);

  SNMPEngine engine_;
  std::thread loop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Lookup> lookups_;
  std::vector<std::jthread> lookupThreads_;
  bool stopped_ = false;
};

}  // namespace upsprobe::exporter
