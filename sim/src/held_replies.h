// Replies held back by a fixed delay while the server goes on reading,
// bounded so that a flood cannot take all memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "net/address.h"
#include "snmp/ber.h"

namespace upsprobe {

class HeldReplies {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HeldReplies(std::chrono::milliseconds delay) : delay_(delay) {}

  // Keeps `reply` to go from socket `fd` to `to` once the delay has passed
  // from `now`. False, keeping nothing, when too much already waits.
  bool Hold(int fd, const SocketAddress& to, ber::Bytes reply, Clock::time_point now);

  // Sends every reply due by `now`.
  void SendDue(Clock::time_point now);

  // How long from `now` until the next one falls due, in whole
  // milliseconds rounded up; nothing when none waits.
  std::optional<std::chrono::milliseconds> UntilNext(Clock::time_point now) const;

 private:
  struct Held {
    Clock::time_point due;
    int fd;
    SocketAddress to;
    ber::Bytes reply;
  };

  std::chrono::milliseconds delay_;
  std::deque<Held> held_;  // in the order they fall due, as the delay is fixed
  std::size_t heldBytes_ = 0;
};

// Sends one datagram without waiting; one the socket cannot take now is
// lost, as on the wire.
void SendDatagram(int fd, const SocketAddress& to, const ber::Bytes& datagram);

}  // namespace upsprobe
