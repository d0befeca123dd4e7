// Feeds arbitrary datagrams to the simulated UPS, to one with an SNMPv3
// user, and to a fleet of them: whatever arrives, at whatever address, it
// answers or refuses, and never crashes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/fleet.h"
#include "sim/simulated_ups.h"
#include "ups/catalogue.h"

namespace {

// An authPriv user whose keys are made once: the stretch is costly.
std::shared_ptr<const upsprobe::AgentAccess> V3Access() {
  static const auto access = [] {
    upsprobe::Credentials user;
    user.version = upsprobe::SnmpVersion::kV3;
    user.username = "fuzz";
    user.securityLevel = upsprobe::SecurityLevel::kAuthPriv;
    user.authProtocol = upsprobe::AuthProtocol::kSha1;
    user.authPassword = "fuzz auth passphrase";
    user.privProtocol = upsprobe::PrivProtocol::kAes128;
    user.privPassword = "fuzz priv passphrase";
    auto made = std::make_shared<upsprobe::AgentAccess>();
    made->community = upsprobe::kCommunity;
    if (auto master = upsprobe::usm::MasterKeys::Make(user)) {
      made->user = std::make_shared<const upsprobe::usm::MasterKeys>(std::move(*master));
    }
    return std::shared_ptr<const upsprobe::AgentAccess>(std::move(made));
  }();
  return access;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  upsprobe::SimulatedUps ups(1);
  (void)ups.Handle({data, size});
  upsprobe::SimulatedUps v3Ups(1, "fuzz", V3Access(), upsprobe::SimulatorEngineId("fuzz"));
  (void)v3Ups.Handle({data, size});
  // The first octet picks the destination within (or just past) a /24.
  if (size > 0) {
    upsprobe::SimulatedFleet fleet({0x7F140000, 256}, 1, 4, 4);
    (void)fleet.Handle(0x7F140000u + data[0] + (data[0] & 1u) * 256u, {data + 1, size - 1});
  }
  return 0;
}
