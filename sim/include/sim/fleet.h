// Many simulated UPSes, one per IPv4 address of a range, answered from one
// process: each address has its own name and its own drift, seeded by the
// address; some addresses may be set never to answer, and some to lose
// their mains for a while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sim/simulated_ups.h"
#include "snmp/ber.h"

namespace upsprobe {

// Addresses are numbers in host order: 127.20.0.5 is 0x7F140005.
struct Ipv4Range {
  std::uint32_t first = 0;
  std::uint32_t size = 1;
  bool Contains(std::uint32_t address) const { return address - first < size; }
};

// The widest range a fleet serves: a /16, 65,536 addresses.
inline constexpr int kWidestFleetPrefix = 16;

// Reads "A.B.C.D/N" as net's ParseIpNetwork does, IPv4 with N from
// kWidestFleetPrefix to 32. Nothing, with the reason in `error`, when it
// is not such a range.
std::optional<Ipv4Range> ParseFleetRange(std::string_view cidr, std::string* error);

// Dotted text of an address.
std::string Ipv4Text(std::uint32_t address);

class SimulatedFleet {
 public:
  // Addresses whose offset from range.first, counted from 0, satisfies
  // offset % silentEvery == silentEvery - 1 never answer; 0 silences none.
  // At most `liveUpses` UPSes are kept at a time: the one used longest ago
  // makes way, and starts afresh from its seed when asked again (its
  // engine time goes on: it counts from the access' start). Each UPS has
  // the engine ID SimulatorEngineId("A.B.C.D:PORT") of its address and the
  // access' port, its user's keys localised to it when it is made. Every
  // UPS has `power`'s full run time and replace indicator; its outage only
  // the addresses whose offset satisfies offset % outageEvery ==
  // outageEvery - 1, counted as silentEvery is (1, and 0, cut them all).
  // An outage counts from the access' start too, so it goes on for a UPS
  // that made way and comes back. Every UPS is of `kind`.
  SimulatedFleet(Ipv4Range range, std::uint64_t seed, std::uint32_t silentEvery = 0,
                 std::size_t liveUpses = 1024, std::shared_ptr<const AgentAccess> access = nullptr,
                 PowerSetup power = {}, std::uint32_t outageEvery = 1, UpsKind kind = {});

  const Ipv4Range& range() const { return range_; }

  // Whether a request to `address` gets answered at all.
  bool Answers(std::uint32_t address) const;

  // Whether the UPS at `address` has the outage.
  bool HasOutage(std::uint32_t address) const;

  // The name the UPS at `address` gives as its sysName: "ups-127-20-0-5".
  static std::string NameOf(std::uint32_t address);

  // The seed of the drift of the UPS at `address`.
  std::uint64_t SeedOf(std::uint32_t address) const;

  // Answers a datagram sent to `destination` as the UPS there does; no
  // reply for an address outside the range or a silent one.
  SimulatedUps::Answer Handle(std::uint32_t destination, ber::ByteView datagram);

  // How many UPSes are kept now.
  std::size_t liveUpses() const { return upses_.size(); }

 private:
  SimulatedUps& UpsAt(std::uint32_t address);

  Ipv4Range range_;
  std::uint64_t seed_;
  std::uint32_t silentEvery_;
  std::size_t liveLimit_;
  std::shared_ptr<const AgentAccess> access_;
  PowerSetup power_;
  std::uint32_t outageEvery_;
  UpsKind kind_;
  // Most recently used first.
  std::list<std::pair<std::uint32_t, SimulatedUps>> upses_;
  std::unordered_map<std::uint32_t, decltype(upses_)::iterator> byAddress_;
};

}  // namespace upsprobe
