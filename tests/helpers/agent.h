// What every agent a test starts tells: whether it answers, on which
// loopback port, and when it does not, why.
#pragma once

#include <cstdint>
#include <string>

namespace upsprobe::testing {

class Agent {
 public:
  Agent() = default;
  virtual ~Agent() = default;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // False when it did not come up; why() then says why.
  virtual bool running() const = 0;
  virtual std::uint16_t port() const = 0;
  virtual std::string why() const = 0;
};

}  // namespace upsprobe::testing
