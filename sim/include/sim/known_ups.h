// A UPS with a fixed, known value for each object upsprobe reads, and the
// read-out line each of the nine makes. Tests, benchmarks and scripts all
// serve and expect these, whether from a scripted agent or from Net-SNMP's
// snmpd.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "snmp/ber.h"
#include "snmp/credentials.h"
#include "ups/catalogue.h"

namespace upsprobe {

struct KnownObject {
  ReadingId id;
  ber::Value value;
  std::string line;  // the read-out line this value makes; "" for a state object
};

// One per row of kObjects, in its order: the nine in read-out order, then
// the state of a UPS on line with a battery in good shape that last went
// to battery for a blackout, then its model. KnownUps()[id] is the row of that id.
const std::vector<KnownObject>& KnownUps();

// The known values by OID, as an agent serves them.
std::map<std::string, ber::Value> KnownUpsObjects();

// The nine lines a full reading of the known UPS shows after its time line.
std::vector<std::string> KnownUpsReadOut();

// An snmpd.conf for Net-SNMP's agent that answers `objects` to the
// community (the program's unless given; none when empty) from any
// loopback address. Each value becomes an `override` line of its own type.
std::string NetSnmpConfig(const std::map<std::string, ber::Value>& objects,
                          std::string_view community = kCommunity);

// The snmpd.conf lines that create each SNMPv3 user (createUser, its
// protocols and passphrases) and let it read at its security level
// (rouser). They hold the passphrases: for a test's or a user's own snmpd.
std::string NetSnmpUsers(const std::vector<Credentials>& users);

// Net-SNMP's name of an authentication protocol, as createUser and
// snmpget -a take it: "MD5", "SHA", "SHA-256", ...; "" for kNone.
const char* NetSnmpAuthName(AuthProtocol protocol);

}  // namespace upsprobe
