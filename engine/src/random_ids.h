// Request-ids and msgIDs drawn from the kernel's cryptographic source, each
// on its own: an address that answers for one probe learns nothing of the
// ids of another, and cannot forge a reply to it by counting.
#pragma once

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>

namespace upsprobe {

class RandomIds {
 public:
  // 1 to 2^31-1: positive as INTEGER, and never the window's 0.
  std::int32_t Next() {
    for (;;) {
      if (next_ == pool_.size()) Refill();
      const std::uint32_t id = pool_[next_++] & 0x7FFFFFFFu;
      if (id != 0) return static_cast<std::int32_t>(id);
    }
  }

 private:
  void Refill() {
    std::size_t filled = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(pool_.data());
    const std::size_t size = sizeof pool_;
    while (filled < size) {
      const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    if (filled < size) {
      // No getrandom (a kernel before 3.17): random_device, also the
      // kernel's source.
      std::random_device device;
      for (auto& id : pool_) id = device();
    }
    next_ = 0;
  }

  std::array<std::uint32_t, 256> pool_{};
  std::size_t next_ = pool_.size();
};

}  // namespace upsprobe
