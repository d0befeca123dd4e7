#include "net/lookup_threads.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace upsprobe {

// A lookup asked for and not yet answered.
struct LookupThreads::Pending {
  using ByDeadline = std::multimap<Clock::time_point, std::shared_ptr<Pending>>;

  std::string name;
  // Empty once it was answered, by its thread or by its deadline.
  Done done;
  ByDeadline::iterator entry;  // in Shared::unanswered
};

namespace {

HostAddress TimedOut() {
  HostAddress result;
  result.failure = LookupFailure::kTimeout;
  return result;
}

}  // namespace

// What the object, its deadline thread and the lookup threads share; the
// lookup threads keep it alive past the object.
struct LookupThreads::Shared {
  explicit Shared(std::size_t max) : maxThreads(max) {}

  // Takes `pending`'s `done` for a caller to call outside the lock, once.
  Done Answer(Pending& pending) {
    if (!pending.done) return nullptr;
    Done done = std::exchange(pending.done, nullptr);
    ++answering;
    unanswered.erase(pending.entry);  // perhaps the last owner of `pending`
    return done;
  }
  void Answered(std::size_t count) {
    const std::lock_guard lock(mutex);
    answering -= count;
    changed.notify_all();
  }

  const std::size_t maxThreads;
  std::mutex mutex;
  std::condition_variable changed;
  Pending::ByDeadline unanswered;
  // Those waiting for a thread, in the order asked; answered ones are
  // skipped when their turn comes.
  std::deque<std::shared_ptr<Pending>> waiting;
  std::size_t threads = 0;
  std::size_t answering = 0;  // `done`s taken and not yet returned
  bool stopping = false;
};

// A lookup thread: `pending`, then whatever waits, until nothing does.
void LookupThreads::LookUpInTurn(std::shared_ptr<Shared> shared,
                                 std::shared_ptr<Pending> pending) {
  while (pending) {
    const HostAddress found = LookUpHost(pending->name);
    Done done;
    {
      const std::lock_guard lock(shared->mutex);
      done = shared->Answer(*pending);
      pending.reset();
      while (!pending && !shared->waiting.empty()) {
        pending = std::move(shared->waiting.front());
        shared->waiting.pop_front();
        if (!pending->done) pending.reset();
      }
      if (!pending) --shared->threads;
      shared->changed.notify_all();
    }
    if (done) {
      done(found);
      shared->Answered(1);
    }
  }
}

// Answers each lookup that reaches its deadline unanswered, until Stop and
// nothing is left.
void LookupThreads::AnswerAtDeadlines(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->unanswered.empty()) {
      if (shared->stopping) return;
      shared->changed.wait(lock);
      continue;
    }
    const Clock::time_point first = shared->unanswered.begin()->first;
    if (Clock::now() < first) {
      shared->changed.wait_until(lock, first);
      continue;
    }
    std::vector<Done> late;
    while (!shared->unanswered.empty() && shared->unanswered.begin()->first <= Clock::now()) {
      late.push_back(shared->Answer(*shared->unanswered.begin()->second));
    }
    lock.unlock();
    for (auto& done : late) done(TimedOut());
    shared->Answered(late.size());
    lock.lock();
  }
}

LookupThreads::LookupThreads(std::size_t maxThreads)
    : shared_(std::make_shared<Shared>(maxThreads == 0 ? 1 : maxThreads)),
      deadlines_([shared = shared_] { AnswerAtDeadlines(shared); }) {}

LookupThreads::~LookupThreads() { Stop(); }

bool LookupThreads::Start(std::string name, Clock::time_point deadline, Done done) {
  auto pending = std::make_shared<Pending>();
  pending->name = std::move(name);
  pending->done = std::move(done);
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return false;
    pending->entry = shared_->unanswered.emplace(deadline, pending);
    shared_->changed.notify_all();  // perhaps the earliest deadline now
    if (shared_->threads >= shared_->maxThreads) {
      shared_->waiting.push_back(std::move(pending));
      return true;
    }
    ++shared_->threads;
  }
  try {
    std::thread(LookUpInTurn, shared_, pending).detach();
  } catch (const std::system_error&) {
    // No thread to be had: it waits for a running one, or its deadline.
    const std::lock_guard lock(shared_->mutex);
    --shared_->threads;
    shared_->waiting.push_front(std::move(pending));
  }
  return true;
}

void LookupThreads::Stop() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
    shared_->changed.wait(
        lock, [&] { return shared_->unanswered.empty() && shared_->answering == 0; });
  }
  if (deadlines_.joinable()) deadlines_.join();
}

}  // namespace upsprobe
