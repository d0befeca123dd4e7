#include "sim/fleet.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace upsprobe {

namespace {

// Reads a decimal number of at most `max` with no sign, spaces or leading
// zeros; `text` keeps what follows it.
std::optional<std::uint32_t> TakeNumber(std::string_view& text, std::uint32_t max) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const auto length = static_cast<std::size_t>(end - text.data());
  if (error != std::errc() || value > max || (length > 1 && text[0] == '0')) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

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
  std::string_view rest = cidr;
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (rest.empty() || rest[0] != '.') return fail("not an IPv4 range such as 127.20.0.0/22");
      rest.remove_prefix(1);
    }
    const auto octet = TakeNumber(rest, 255);
    if (!octet) return fail("not an IPv4 range such as 127.20.0.0/22");
    address = (address << 8) | *octet;
  }
  if (rest.empty() || rest[0] != '/') return fail("not an IPv4 range such as 127.20.0.0/22");
  rest.remove_prefix(1);
  const auto prefix = TakeNumber(rest, 32);
  if (!prefix || !rest.empty()) return fail("not an IPv4 range such as 127.20.0.0/22");
  if (*prefix < kWidestFleetPrefix) {
    return fail("a fleet is at most a /" + std::to_string(kWidestFleetPrefix) +
                " (65536 addresses)");
  }
  const std::uint32_t size = 1u << (32 - *prefix);
  if ((address & (size - 1)) != 0) {
    return fail("host bits set; the range starts at " + Ipv4Text(address & ~(size - 1)) + "/" +
                std::to_string(*prefix));
  }
  return Ipv4Range{address, size};
}

std::string Ipv4Text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

SimulatedFleet::SimulatedFleet(Ipv4Range range, std::uint64_t seed, std::uint32_t silentEvery,
                               std::size_t liveUpses, std::shared_ptr<const AgentAccess> access)
    : range_(range),
      seed_(seed),
      silentEvery_(silentEvery),
      liveLimit_(std::max<std::size_t>(liveUpses, 1)),
      access_(access ? std::move(access) : CommunityOnlyAccess()) {}

bool SimulatedFleet::Answers(std::uint32_t address) const {
  if (!range_.Contains(address)) return false;
  const std::uint32_t offset = address - range_.first;
  return silentEvery_ == 0 || offset % silentEvery_ != silentEvery_ - 1;
}

std::string SimulatedFleet::NameOf(std::uint32_t address) {
  std::string name = "ups-" + Ipv4Text(address);
  for (char& c : name) {
    if (c == '.') c = '-';
  }
  return name;
}

std::uint64_t SimulatedFleet::SeedOf(std::uint32_t address) const {
  return Mixed(seed_ ^ Mixed(address));
}

SimulatedUps& SimulatedFleet::UpsAt(std::uint32_t address) {
  if (const auto found = byAddress_.find(address); found != byAddress_.end()) {
    upses_.splice(upses_.begin(), upses_, found->second);
    return found->second->second;
  }
  if (upses_.size() >= liveLimit_) {
    byAddress_.erase(upses_.back().first);
    upses_.pop_back();
  }
  upses_.emplace_front(std::piecewise_construct, std::forward_as_tuple(address),
                       std::forward_as_tuple(SeedOf(address), NameOf(address), access_,
                                             SimulatorEngineId(Ipv4Text(address) + ":" +
                                                               std::to_string(access_->port))));
  byAddress_.emplace(address, upses_.begin());
  return upses_.front().second;
}

SimulatedUps::Answer SimulatedFleet::Handle(std::uint32_t destination, ber::ByteView datagram) {
  if (!range_.Contains(destination)) return {std::nullopt, "no answer: not in the fleet"};
  if (!Answers(destination)) return {std::nullopt, "no answer: a silent address"};
  return UpsAt(destination).Handle(datagram);
}

}  // namespace upsprobe
