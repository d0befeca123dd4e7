// Feeds arbitrary datagrams to the simulated UPS and to a fleet of them:
// whatever arrives, at whatever address, it answers or refuses, and never
// crashes.
#include <cstddef>
#include <cstdint>

#include "sim/fleet.h"
#include "sim/simulated_ups.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  upsprobe::SimulatedUps ups(1);
  (void)ups.Handle({data, size});
  // The first octet picks the destination within (or just past) a /24.
  if (size > 0) {
    upsprobe::SimulatedFleet fleet({0x7F140000, 256}, 1, 4, 4);
    (void)fleet.Handle(0x7F140000u + data[0] + (data[0] & 1u) * 256u, {data + 1, size - 1});
  }
  return 0;
}
