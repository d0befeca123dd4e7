// Host names looked up each on a thread of its own, each answered by its
// own deadline: a name whose name server is slow or silent delays no other
// name, as it would in a shared queue or in glibc's few asynchronous
// lookup threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/lookup.h"

namespace upsprobe {

class LookupThreads {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(HostAddress)>;

  // At most `maxThreads` lookups run at once.
  explicit LookupThreads(std::size_t maxThreads);
  // Stop().
  ~LookupThreads();
  LookupThreads(const LookupThreads&) = delete;
  LookupThreads& operator=(const LookupThreads&) = delete;

  // Looks `name` up and calls `done` once, on another thread: with what
  // LookUpHost finds when that comes before `deadline`, else with kTimeout
  // at the deadline. While maxThreads lookups run, the name waits for one
  // of them to end, in the order asked, and no longer than its deadline.
  // False, and `done` is never called, once Stop has begun.
  bool Start(std::string name, Clock::time_point deadline, Done done);

  // Takes no more lookups and waits until every `done` asked for has
  // returned: at the latest each lookup's deadline. A thread still waiting
  // for the resolver past its deadline ends by itself later; its answer
  // goes nowhere.
  void Stop();

 private:
  struct Pending;
  struct Shared;
  static void LookUpInTurn(std::shared_ptr<Shared> shared, std::shared_ptr<Pending> pending);
  static void AnswerAtDeadlines(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread deadlines_;
};

}  // namespace upsprobe
