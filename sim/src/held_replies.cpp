/*
 * Holds outgoing replies for a fixed delay. Hold appends at the back. SendDue sends from the
 * front, and UntilNext gives the wait until the front is due. The delay is fixed and the clock is
 * steady, so the deque stays in due order. The counts in Hold cap both replies and bytes.
 */
#include "held_replies.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace upsprobe {

namespace {

constexpr std::size_t kMostHeldReplies = 4096;
constexpr std::size_t kMostHeldBytes = 16 * 1024 * 1024;

}  // namespace

void SendDatagram(int fd, const SocketAddress& to, const ber::Bytes& datagram) {
  ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, to.get(), to.size);
}

bool HeldReplies::Hold(int fd, const SocketAddress& to, ber::Bytes reply, Clock::time_point now) {
  if (held_.size() >= kMostHeldReplies || heldBytes_ + reply.size() > kMostHeldBytes) return false;
  heldBytes_ += reply.size();
  held_.push_back({now + delay_, fd, to, std::move(reply)});
  return true;
}

void HeldReplies::SendDue(Clock::time_point now) {
  while (!held_.empty() && held_.front().due <= now) {
    const Held& due = held_.front();
    SendDatagram(due.fd, due.to, due.reply);
    // Subtracted before pop_front, while `due` still refers to the front element.
    heldBytes_ -= due.reply.size();
    held_.pop_front();
  }
}

std::optional<std::chrono::milliseconds> HeldReplies::UntilNext(Clock::time_point now) const {
  if (held_.empty()) return std::nullopt;
  // Rounded up so a wait never wakes before the reply is due; an overdue reply gives 0.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(held_.front().due - now));
}

}  // namespace upsprobe
