// The exporter's prober: readings through one SNMP engine on a thread of
// its own, the way upsprobe-read reads (each object its own request, all
// nine in flight together), so a silent UPS costs one timeout and holds no
// thread. Each host name is looked up on a thread of its own, bounded by
// its probe's timeout, so a slow name delays no other probe.
#pragma once

#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "exporter/exporter.h"
#include "net/lookup_threads.h"

namespace upsprobe::exporter {

class EngineProber final : public Prober {
 public:
  // At most `lookupThreads` names are looked up at once; others wait for
  // one of them, within their probe's timeout.
  explicit EngineProber(unsigned retries, std::size_t lookupThreads = 128);
  ~EngineProber() override;
  EngineProber(const EngineProber&) = delete;
  EngineProber& operator=(const EngineProber&) = delete;

  void Start(const Target& target, std::chrono::milliseconds timeout, const AllowList* allow,
             std::shared_ptr<const SnmpSecurity> security, ProbeDone done) override;
  std::size_t AgentsRemembered() const override { return engine_.AgentsRemembered(); }
  // Waits for the readings in progress, then ends the threads.
  void Stop();

 private:
  void Read(const Target& target, const IpAddress& address, std::chrono::milliseconds timeout,
            std::shared_ptr<const SnmpSecurity> security, ProbeDone done);

  SNMPEngine engine_;
  std::thread loop_;
  LookupThreads lookups_;
  std::mutex mutex_;
  bool stopped_ = false;
};

}  // namespace upsprobe::exporter
