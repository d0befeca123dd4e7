/*
 * Simulates a block of IPv4 addresses as a fleet of UPSes, answering each datagram as the UPS at
 * its destination would. ParseFleetRange turns CIDR text into a host-order first address and a
 * count. Handle drops destinations outside the range or silent by position, then passes the
 * datagram to UpsAt. UpsAt builds each UPS on first use and keeps at most liveLimit_ of them,
 * least recently used first out. The list holds the UPSes and the map points into it. A UPS's
 * seed, name, engine ID and outage depend only on its address, so one evicted and built again gets
 * the same ones.
 */
#include "sim/fleet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

#include "net/address.h"

namespace upsprobe {

namespace {

// SplitMix64's finaliser: nearby addresses get unrelated seeds.
std::uint64_t Mixed(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace

std::optional<Ipv4Range> ParseFleetRange(std::string_view cidr, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<Ipv4Range> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  std::string why;
  const auto network = ParseIpNetwork(cidr, &why);
  if (!network) return fail(why);
  if (network->base.family != AF_INET) return fail("not an IPv4 range");
  if (network->prefix < kWidestFleetPrefix) {
    return fail("a fleet is at most a /" + std::to_string(kWidestFleetPrefix) +
                " (65536 addresses)");
  }
  return Ipv4Range{ntohl(network->base.v4().s_addr), 1u << (32 - network->prefix)};
}

std::string Ipv4Text(std::uint32_t address) {
  in_addr v4{};
  v4.s_addr = htonl(address);
  return IpAddressText(v4);
}

SimulatedFleet::SimulatedFleet(Ipv4Range range, std::uint64_t seed, std::uint32_t silentEvery,
                               std::size_t liveUpses, std::shared_ptr<const AgentAccess> access,
                               PowerSetup power, std::uint32_t outageEvery, UpsKind kind)
    : range_(range),
      seed_(seed),
      silentEvery_(silentEvery),
      liveLimit_(std::max<std::size_t>(liveUpses, 1)),
      access_(access ? std::move(access) : CommunityOnlyAccess()),
      power_(std::move(power)),
      outageEvery_(std::max<std::uint32_t>(outageEvery, 1)),
      kind_(kind) {}

bool SimulatedFleet::Answers(std::uint32_t address) const {
  if (!range_.Contains(address)) return false;
  const std::uint32_t offset = address - range_.first;
  // silentEvery_ 0 means every address answers; 4 silences offsets 3, 7, 11 and so on, the last of
  // each four.
  return silentEvery_ == 0 || offset % silentEvery_ != silentEvery_ - 1;
}

bool SimulatedFleet::HasOutage(std::uint32_t address) const {
  if (!power_.outage || !range_.Contains(address)) return false;
  // With outageEvery_ 1 every address has the outage; with 3 only offsets 2, 5, 8 and so on.
  return (address - range_.first) % outageEvery_ == outageEvery_ - 1;
}

std::string SimulatedFleet::NameOf(std::uint32_t address) {
  std::string name = "ups-" + Ipv4Text(address);
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return name;
}

std::uint64_t SimulatedFleet::SeedOf(std::uint32_t address) const {
  // The address is mixed before the fleet seed joins, so neighbouring addresses do not differ by
  // one bit in what is mixed.
  return Mixed(seed_ ^ Mixed(address));
}

SimulatedUps& SimulatedFleet::UpsAt(std::uint32_t address) {
  if (const auto found = byAddress_.find(address); found != byAddress_.end()) {
    // Moves the hit to the front as most recently used; splicing within a list keeps the iterator
    // stored in byAddress_ valid.
    upses_.splice(upses_.begin(), upses_, found->second);
    return found->second->second;
  }
  // Evicts the least recently used at the back, erasing its map entry while its address can still
  // be read.
  if (upses_.size() >= liveLimit_) {
    byAddress_.erase(upses_.back().first);
    upses_.pop_back();
  }
  PowerSetup power = power_;
  // Only addresses HasOutage picks keep the fleet's outage; the rest never leave mains power.
  if (!HasOutage(address)) power.outage.reset();
  // Engine ID from address and port, so each UPS of a fleet has its own.
  upses_.emplace_front(std::piecewise_construct, std::forward_as_tuple(address),
                       std::forward_as_tuple(SeedOf(address), NameOf(address), access_,
                                             SimulatorEngineId(Ipv4Text(address) + ":" +
                                                               std::to_string(access_->port)),
                                             std::move(power), kind_));
  byAddress_.emplace(address, upses_.begin());
  return upses_.front().second;
}

SimulatedUps::Answer SimulatedFleet::Handle(std::uint32_t destination, ber::ByteView datagram) {
  if (!range_.Contains(destination)) return {std::nullopt, "no answer: not in the fleet"};
  if (!Answers(destination)) return {std::nullopt, "no answer: a silent address"};
  return UpsAt(destination).Handle(datagram);
}

}  // namespace upsprobe
