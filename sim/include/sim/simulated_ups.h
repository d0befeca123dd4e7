// A simulated UPS that answers the objects upsprobe reads, its state among
// them, through APC's PowerNet-MIB or the standard UPS-MIB, with values
// that drift a little from one request to the next and power that may fail
// for a while (sim/power.h): over SNMPv1 and SNMPv2c to its community
// (GetRequest, GetNextRequest, and GetBulkRequest in v2c), and over SNMPv3
// to one user of the user-based security model.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/power.h"
#include "snmp/ber.h"
#include "snmp/usm.h"
#include "ups/ups_mib.h"

namespace upsprobe {

// The longest log line the simulator writes, in characters.
inline constexpr std::size_t kLogLineLimit = 200;

// `text` made safe for a one-line log: control characters, DEL and octets
// above 0x7F written as \xNN (a backslash as \\), and the result cut to at
// most `limit` characters ending in "..." when it is longer.
std::string LogText(std::string_view text, std::size_t limit = kLogLineLimit);

// The largest reply a GetBulkRequest gets, in octets of the whole message:
// small enough for one Ethernet frame.
inline constexpr std::size_t kMaxBulkReplySize = 1400;

// How far an authenticated SNMPv3 request's engine time may be from the
// agent's, in seconds, before it is answered with a notInTimeWindow Report.
inline constexpr std::int32_t kTimeWindowSeconds = 150;

// Who a simulator answers, shared by every UPS of a fleet.
struct AgentAccess {
  // The community of SNMPv1 and v2c; nothing: those versions get no answer.
  std::optional<std::string> community;
  // The SNMPv3 user, its keys made once; nullptr: SNMPv3 gets no answer.
  std::shared_ptr<const usm::MasterKeys> user;
  std::int32_t engineBoots = 1;
  // The engine time counts seconds from here, for every UPS alike, and an
  // outage's start too.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // What the time is now: tests step a clock of their own.
  SimClock clock = std::chrono::steady_clock::now;
  // The UDP port served, which each engine ID names.
  std::uint16_t port = 0;
};

// The keys to serve `user` with, made once; its passphrases are wiped
// either way. A cipher this OpenSSL lacks (DES without its legacy
// provider) shows here, not at the first request. nullptr, with why in
// `error`, when they cannot be made.
std::shared_ptr<const usm::MasterKeys> ServedUserKeys(Credentials& user, std::string* error);

// Which objects a simulated UPS serves besides MIB-II's sysName and
// sysObjectID: APC's (kObjects), or the UPS-MIB's (kUpsMibObjects) with
// `lines` input and output lines, 1 to kMostLines. Never kAuto: a UPS
// speaks what it speaks.
struct UpsKind {
  Mib mib = Mib::kApc;
  unsigned lines = 1;
};

// The sysObjectID a simulated UPS of `mib` answers: a Smart-UPS network
// card's under APC's enterprise for kApc, the UPS-MIB's own subtree for
// kUpsMib, as some cards that speak only it say.
std::string SimulatedSysObjectId(Mib mib);

// The program's community, no SNMPv3 user.
std::shared_ptr<const AgentAccess> CommunityOnlyAccess();

// The SNMPv3 engine ID of the simulator that answers at `where` (such as
// "127.0.0.1:1161"): the format of RFC 3411 for text, 80 00 1F 88 04 (an
// enterprise number with its top bit set, then format 4, text) followed by
// "sim@" and `where`, cut to the 32 octets an engine ID may have.
ber::Bytes SimulatorEngineId(std::string_view where);

class SimulatedUps {
 public:
  // `access` nullptr: CommunityOnlyAccess(). The engine ID is the one of
  // SNMPv3 (empty: SimulatorEngineId of "127.0.0.1" and the access' port);
  // the user's keys are localised to it here, once. `power` says when its
  // mains fail, its run time at full charge and its replace indicator;
  // `kind` which objects it serves (kAuto serves APC's, lines out of range
  // are brought into it).
  explicit SimulatedUps(std::uint64_t seed, std::string sysName = "upsprobe-sim",
                        std::shared_ptr<const AgentAccess> access = nullptr,
                        ber::Bytes engineId = {}, PowerSetup power = {}, UpsKind kind = {});

  const ber::Bytes& engineId() const { return engineId_; }
  // Seconds since the access' start.
  std::int32_t EngineTime() const;
  // The mains and the battery now, by the access' clock.
  PowerState Power() const;

  struct Answer {
    std::optional<ber::Bytes> reply;  // nothing: the request gets no answer
    // One line saying what was asked and done, at most kLogLineLimit
    // characters, without control characters.
    std::string log;
  };

  // Answers one request datagram. A well-formed v1 GetRequest with the
  // community gets the values, or noSuchName for an object the UPS lacks; a
  // GetNextRequest gets the objects that follow the ones named, in OID
  // order, or noSuchName past the last (the end of a v1 walk). In SNMPv2c
  // and SNMPv3 a binding the UPS cannot answer carries an exception instead
  // (noSuchObject for an object it lacks, noSuchInstance for another
  // instance of one it has, such as a line beyond its lines, endOfMibView
  // past the last), and a
  // GetBulkRequest gets up to max-repetitions rounds, no more than fit in
  // kMaxBulkReplySize octets. Another community gets silence, as from a real
  // agent; an SNMPv3 request that cannot be answered gets the user-based
  // model's Report of why when it asks for one. Anything else is refused
  // without an answer.
  Answer Handle(ber::ByteView datagram);

  // One instance a UPS serves, and what gives its value.
  struct Served;

 private:
  struct Answered {
    ber::Pdu pdu;     // the GetResponse
    std::string log;  // " -> ..." what was answered
  };
  // Moves the state one small step: the load wanders, the temperature
  // follows it, the run time shrinks as the load grows.
  void Drift();
  std::optional<ber::Value> ValueOf(const Served& served) const;
  // The run time at full charge, in seconds: the set one, or the one the
  // load gives.
  double FullRunTimeSeconds() const;
  // The response to a Get, GetNext or GetBulk PDU; `v2` with exceptions,
  // else as SNMPv1. A GetBulk's bindings stop before they take more than
  // `bulkBudget` octets.
  Answered Respond(const ber::Pdu& request, bool v2, std::size_t bulkBudget);
  Answer HandleCommunity(const ber::Request& request);
  Answer HandleV3(ber::ByteView datagram);

  std::shared_ptr<const AgentAccess> access_;
  ber::Bytes engineId_;
  std::optional<usm::LocalizedKeys> keys_;  // the user's keys for this engine
  std::uint64_t saltCounter_;
  std::array<std::uint32_t, 8> reportCounts_{};  // by v3::ReportReason
  std::string sysName_;
  std::mt19937_64 random_;
  double load_;                // percent
  double temperature_ = 26.0;  // degrees Celsius
  double runTimeSeconds_;      // at full charge, following the load
  double inputVoltage_ = 230.0;
  double frequency_ = 50.0;
  PowerSetup power_;
  UpsKind kind_;
  // The instances it serves, in OID order: shared by every UPS of a kind.
  const std::vector<Served>* served_;
};

}  // namespace upsprobe
