// The simulator's UDP server: one socket on each address it serves, all on
// one port, a loop that answers each datagram from the address it was sent
// to (late by a fixed delay when asked), until SIGINT or SIGTERM.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/address.h"
#include "sim/fleet.h"
#include "sim/simulated_ups.h"

namespace upsprobe {

// SIGINT and SIGTERM caught for as long as this lives: each one asks the
// server to stop, and ends its wait at once. Make it before saying that
// the server listens, so that a signal sent right after is not lost.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // the signals' former handling back
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether one of them has come.
  bool requested() const;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

enum class ListenFailure {
  kNone,
  kTooManyAddresses,  // more than the descriptors this process may open: wrong usage
  kCannotBind,        // a socket could not be made or bound to its address
};

struct ListenError {
  ListenFailure failure = ListenFailure::kNone;
  std::string text;  // "127.20.0.5 port 161: Address already in use"
};

class SimServer {
 public:
  // Listens on UDP `port` (0: a free one) of `address`, IPv4 or IPv6.
  static std::optional<SimServer> Listen(const IpAddress& address, std::uint16_t port,
                                         ListenError* error);
  // Listens on every address of `range`, one socket each and nothing
  // else, so another agent may hold the same port on other addresses. All
  // on `port`; 0 picks one free on every address. Raises the descriptor
  // limit as far as it goes; a range wider than the descriptors left is
  // kTooManyAddresses.
  static std::optional<SimServer> ListenOnRange(const Ipv4Range& range, std::uint16_t port,
                                                ListenError* error);

  SimServer(SimServer&&) noexcept;
  SimServer& operator=(SimServer&&) noexcept;
  ~SimServer();

  std::uint16_t port() const;

  // Answers every datagram with `ups` until a stop signal, logging one
  // line for each to standard error: "PEER:PORT WHAT WAS DONE".
  void Serve(SimulatedUps& ups, std::chrono::milliseconds delay, const StopSignals& stop);
  // Answers each datagram as the UPS of `fleet` at the address it was sent
  // to: "PEER:PORT to ADDRESS: WHAT WAS DONE".
  void Serve(SimulatedFleet& fleet, std::chrono::milliseconds delay, const StopSignals& stop);

 private:
  struct Sockets;
  explicit SimServer(std::unique_ptr<Sockets> sockets);

  std::unique_ptr<Sockets> sockets_;
};

}  // namespace upsprobe
