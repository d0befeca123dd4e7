// A simulated APC UPS that answers SNMPv1 GetRequests and GetNextRequests
// for the objects the read-out shows, with values that drift a little from
// one request to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "snmp/ber.h"

namespace upsprobe {

// The longest log line the simulator writes, in characters.
inline constexpr std::size_t kLogLineLimit = 200;

// `text` made safe for a one-line log: control characters, DEL and octets
// above 0x7F written as \xNN (a backslash as \\), and the result cut to at
// most `limit` characters ending in "..." when it is longer.
std::string LogText(std::string_view text, std::size_t limit = kLogLineLimit);

class SimulatedUps {
 public:
  explicit SimulatedUps(std::uint64_t seed, std::string sysName = "upsprobe-sim");

  struct Answer {
    std::optional<ber::Bytes> reply;  // nothing: the request gets no answer
    // One line saying what was asked and done, at most kLogLineLimit
    // characters, without control characters.
    std::string log;
  };

  // Answers one request datagram. A well-formed v1 GetRequest with the
  // program's community gets the values, or noSuchName for an object the
  // UPS lacks; a GetNextRequest gets the objects that follow the ones named,
  // in OID order, or noSuchName past the last (the end of a v1 walk).
  // Another community gets silence, as from a real agent; anything else is
  // refused without an answer.
  Answer Handle(ber::ByteView datagram);

 private:
  // Moves the state one small step: the load wanders, the temperature
  // follows it, the run time shrinks as the load grows.
  void Drift();
  std::optional<ber::Value> ValueOf(const std::string& oid) const;

  std::string sysName_;
  std::mt19937_64 random_;
  double load_ = 35.0;         // percent
  double temperature_ = 26.0;  // degrees Celsius
  double runTimeSeconds_;
  double inputVoltage_ = 230.0;
  double frequency_ = 50.0;
};

}  // namespace upsprobe
