// What the engine knows of one SNMPv3 agent: its engine ID, boots and
// clock as last learned, and each user's keys localised to that engine.
// Hosts in flight hold their session by shared pointer, so a session
// forgotten for a rediscovery stays whole for every host still using it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>

#include "net/address.h"
#include "snmp/ber.h"
#include "snmp/usm.h"

namespace upsprobe {

class AgentSession {
 public:
  using Clock = std::chrono::steady_clock;

  AgentSession(ber::Bytes engineId, std::int32_t boots, std::int32_t time);

  const ber::Bytes& engineId() const { return engineId_; }
  std::int32_t boots() const { return boots_; }
  // The engine's time now: as learned, advanced by the time since.
  std::int32_t TimeNow() const;
  // The engine's own word on its clock, from a message it authenticated:
  // whether the message lies in the time window (RFC 3414 3.2 step 7b: not
  // at the last boots, not an earlier boot, not more than 150 seconds before
  // the latest time heard at this boot), and if so the clock taken from it
  // when it is newer. A message outside the window is a replay to drop.
  bool TakeClock(std::int32_t boots, std::int32_t time);

  // The user's keys localised to this engine, made once per user.
  std::shared_ptr<const usm::LocalizedKeys> KeysFor(
      const std::shared_ptr<const usm::MasterKeys>& master, usm::KeyFailure* failure);

 private:
  ber::Bytes engineId_;
  std::int32_t boots_ = 0;
  std::int32_t time_ = 0;
  Clock::time_point learned_;
  // By the master keys, which each entry keeps alive so the address stays
  // theirs.
  struct UserKeys {
    std::shared_ptr<const usm::MasterKeys> master;
    std::shared_ptr<const usm::LocalizedKeys> keys;
  };
  std::map<const usm::MasterKeys*, UserKeys> keys_;
};

// The sessions learned, by agent address and port; the least recently used
// goes when there are more than `capacity`, so agents that keep changing
// their engine ID, or ever new targets, cannot grow it without end.
class AgentSessions {
 public:
  using Agent = std::pair<IpAddress, std::uint16_t>;

  explicit AgentSessions(std::size_t capacity);

  // The agent's session, or nullptr when none is known.
  std::shared_ptr<AgentSession> Find(const Agent& agent);
  // A new session for the agent, replacing the one known.
  std::shared_ptr<AgentSession> Learn(const Agent& agent, ber::Bytes engineId, std::int32_t boots,
                                      std::int32_t time);
  // Forgets the agent's session if it is still `session`: another host may
  // have learned a newer one since.
  void Forget(const Agent& agent, const AgentSession* session);
  std::size_t size() const { return byAgent_.size(); }

 private:
  using Order = std::list<Agent>;  // most recently used first
  struct Entry {
    std::shared_ptr<AgentSession> session;
    Order::iterator position;
  };
  std::size_t capacity_;
  Order order_;
  std::map<Agent, Entry> byAgent_;
};

}  // namespace upsprobe
