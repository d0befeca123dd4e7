// The window's get: one SNMPv1 GetRequest for one object, one reply
// waited for, blocking the calling thread. The window's own host reads go
// through it byte for byte; everything else reads through the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/reason.h"

namespace upsprobe {

inline constexpr std::uint16_t kSNMPPort = 161;
inline constexpr std::chrono::milliseconds kSNMPTimeout{5000};
// Replies longer than this are refused.
inline constexpr std::size_t kSNMPReceiveBufferSize = 8192;

// The request for one query. The caller keeps one and changes only OID
// between calls.
struct tSNMPRec {
  std::string OID;        // dotted decimal, instance suffix included
  std::string Community;  // sent as is
  std::string Host;       // IPv4 dotted quad or a host name
};

// Asks Host's agent on UDP port 161 for OID and waits up to 5000 ms for the
// reply. Returns the value as text, or the empty text when anything fails.
// Blocks the calling thread; never throws.
std::string GetSNMPValue(const tSNMPRec& request);

// The query with another port and timeout, telling why it failed. Blocks
// the calling thread; never throws.
QueryResult QuerySNMP(const tSNMPRec& request, std::uint16_t port,
                      std::chrono::milliseconds timeout);

// The same, as text only, so tests and tools can talk to agents that are
// not on port 161.
std::string QuerySNMPValue(const tSNMPRec& request, std::uint16_t port,
                           std::chrono::milliseconds timeout);

}  // namespace upsprobe
