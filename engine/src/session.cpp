/*
 * Keeps each SNMPv3 agent's engine ID, boots and time as learned, advancing the time by the steady
 * clock, along with each user's keys localised to that engine. AgentSessions maps address and port
 * to a session and keeps a list in order of use; each entry holds its list position, so Find and
 * Learn move it to the front and the list's back is the one evicted.
 */
#include "session.h"

#include <algorithm>
#include <limits>

namespace upsprobe {

AgentSession::AgentSession(ber::Bytes engineId, std::int32_t boots, std::int32_t time)
    : engineId_(std::move(engineId)), boots_(boots), time_(time), learned_(Clock::now()) {}

// Whole seconds since learning are added, capped at INT32_MAX: learned at 1000, 30.9 s ago, gives
// 1030.
std::int32_t AgentSession::TimeNow() const {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - learned_).count();
  return static_cast<std::int32_t>(std::min<long long>(std::numeric_limits<std::int32_t>::max(),
                                                       static_cast<long long>(time_) + elapsed));
}

bool AgentSession::TakeClock(std::int32_t boots, std::int32_t time) {
  constexpr std::int32_t kTimeWindow = 150;
  // Same boots, newest time 1000: 850 passes, 849 is dropped; boots at INT32_MAX is refused
  // whatever the time.
  if (boots == std::numeric_limits<std::int32_t>::max() || boots < boots_ ||
      (boots == boots_ && static_cast<std::int64_t>(time) < std::int64_t{time_} - kTimeWindow)) {
    return false;
  }
  // An older message inside the window passes but leaves the clock and learned_ as they are.
  if (boots > boots_ || time > time_) {
    boots_ = boots;
    time_ = time;
    learned_ = Clock::now();
  }
  return true;
}

std::shared_ptr<const usm::LocalizedKeys> AgentSession::KeysFor(
    const std::shared_ptr<const usm::MasterKeys>& master, usm::KeyFailure* failure) {
  // Keyed by the master keys' address, which the shared pointer stored beside it keeps valid; a
  // failed localisation stores nothing, so the next call tries again.
  const auto found = keys_.find(master.get());
  if (found != keys_.end()) return found->second.keys;
  auto keys = usm::LocalizedKeys::Make(*master, engineId_, failure);
  if (!keys) return nullptr;
  auto shared = std::make_shared<const usm::LocalizedKeys>(std::move(*keys));
  keys_.emplace(master.get(), UserKeys{master, shared});
  return shared;
}

AgentSessions::AgentSessions(std::size_t capacity)
    : capacity_(std::max<std::size_t>(1, capacity)) {}

std::shared_ptr<AgentSession> AgentSessions::Find(const Agent& agent) {
  const auto found = byAgent_.find(agent);
  if (found == byAgent_.end()) return nullptr;
  // Splicing moves the node without invalidating any iterator, so the positions other entries hold
  // stay good.
  order_.splice(order_.begin(), order_, found->second.position);
  return found->second.session;
}

std::shared_ptr<AgentSession> AgentSessions::Learn(const Agent& agent, ber::Bytes engineId,
                                                   std::int32_t boots, std::int32_t time) {
  auto session = std::make_shared<AgentSession>(std::move(engineId), boots, time);
  const auto found = byAgent_.find(agent);
  if (found != byAgent_.end()) {
    // The entry keeps its place, and the old session lives on in whoever still holds it.
    found->second.session = session;
    order_.splice(order_.begin(), order_, found->second.position);
    return session;
  }
  if (byAgent_.size() >= capacity_) {
    byAgent_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(agent);
  byAgent_.emplace(agent, Entry{session, order_.begin()});
  return session;
}

void AgentSessions::Forget(const Agent& agent, const AgentSession* session) {
  const auto found = byAgent_.find(agent);
  // A different session at this agent means a newer one was learned, and it stays.
  if (found == byAgent_.end() || found->second.session.get() != session) return;
  order_.erase(found->second.position);
  byAgent_.erase(found);
}

}  // namespace upsprobe
