// One query's whole exchange against a scripted responder on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "engine/query.h"
#include "helpers/ports.h"
#include "helpers/responder.h"
#include "snmp/ber.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::Outgoing;
using testing::Responder;

// sysName.0 of the standard system group, the OID asked unless a test names another.
constexpr const char* kSysName = "1.3.6.1.2.1.1.5.0";

// Answers each request's first OID with `value` (and `errorStatus`).
Responder::Script AnswerWith(ber::Value value, std::int64_t errorStatus = 0) {
  // Undecodable or OID-less requests go unanswered; a nonzero errorStatus points its error index
  // at the first binding.
  return [value, errorStatus](const std::vector<std::uint8_t>& datagram) {
    const auto request = ber::DecodeRequest(datagram);
    if (!request || request->oids.empty()) return std::vector<Outgoing>{};
    return std::vector<Outgoing>{
        {ber::EncodeGetResponse(request->community, request->requestId, errorStatus,
                                errorStatus ? 1 : 0, {{request->oids[0], value}})}};
  };
}

// A record for oid with kCommunity on 127.0.0.1.
tSNMPRec Loopback(const char* oid = kSysName) { return {oid, kCommunity, "127.0.0.1"}; }

// How long a query takes, and its result.
template <typename F>
std::pair<std::string, std::chrono::milliseconds> Timed(F query) {
  // The steady clock, so a wall-clock change cannot skew the measured time.
  const auto start = std::chrono::steady_clock::now();
  std::string value = query();
  return {value, std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)};
}

TEST(QuerySNMPValue, SendsOneExactRequestAndReadsTheValue) {
  Responder agent(AnswerWith(ber::Value::OctetString("ups-lab")));
  EXPECT_EQ(QuerySNMPValue(Loopback(), agent.port(), 5s), "ups-lab");
  const auto received = agent.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], ber::EncodeGetRequest(kSysName, kCommunity));
}

TEST(QuerySNMPValue, ErrorReplyEndsTheWaitAtOnce) {
  Responder agent(AnswerWith(ber::Value::Null(), ber::error_status::kNoSuchName));
  // A 30 s timeout with a bound of 15 s: passing shows that the error reply, not the timeout,
  // ended the wait.
  const auto [value, took] = Timed([&] { return QuerySNMPValue(Loopback(), agent.port(), 30s); });
  EXPECT_EQ(value, "");
  EXPECT_LT(took, 15s) << "waited for the timeout";
}

TEST(QuerySNMPValue, SilenceEndsAtTheTimeout) {
  Responder agent([](const auto&) { return std::vector<Outgoing>{}; });
  const auto [value, took] = Timed([&] { return QuerySNMPValue(Loopback(), agent.port(), 300ms); });
  EXPECT_EQ(value, "");
  // At least the whole timeout passes, and exactly one datagram arrives, so no retry was sent.
  EXPECT_GE(took, 300ms);
  EXPECT_EQ(agent.received().size(), 1u) << "no retry";
}

TEST(QuerySNMPValue, PortUnreachableEndsTheWaitAtOnce) {
  // Nothing listens on an unused port, so the loopback rejection ends the wait well inside 30 s.
  const auto [value, took] =
      Timed([&] { return QuerySNMPValue(Loopback(), testing::UnusedUdpPort(), 30s); });
  EXPECT_EQ(value, "");
  EXPECT_LT(took, 15s) << "waited for the timeout";
}

TEST(QuerySNMPValue, ReceiveBufferHoldsExactly8192Octets) {
  auto replyWith = [](std::size_t octets) {
    return ber::EncodeGetResponse(kCommunity, 0, 0, 0,
                                  {{kSysName, ber::Value::OctetString(std::string(octets, 'x'))}});
  };
  // The reply's octets beside the value's, for values of 256 to 65535 octets.
  const std::size_t overhead = replyWith(1000).size() - 1000;
  auto replyOfSize = [&](std::size_t size) { return replyWith(size - overhead); };
  ASSERT_EQ(replyOfSize(8192).size(), 8192u);
  for (const std::size_t size : {std::size_t{8192}, std::size_t{8193}, std::size_t{9000}}) {
    const auto reply = replyOfSize(size);
    Responder agent([reply](const auto&) { return std::vector<Outgoing>{{reply}}; });
    const std::string value = QuerySNMPValue(Loopback(), agent.port(), 5s);
    // Up to 8192 octets the whole value comes back; 8193 and 9000 exceed the receive buffer and
    // give empty text.
    EXPECT_EQ(value.size(), size <= 8192 ? size - overhead : 0u) << size << "-octet reply";
  }
}

TEST(QuerySNMPValue, TakesTheReplyOnlyFromTheQueriedPort) {
  const auto reply = [](const char* text) {
    return ber::EncodeGetResponse(kCommunity, 0, 0, 0, {{kSysName, ber::Value::OctetString(text)}});
  };
  Responder agent([&](const auto&) {
    // The stranger reply comes first and the agent reply after a delay; the result must be the
    // later one.
    return std::vector<Outgoing>{{reply("stranger"), true}, {reply("agent"), false, 100}};
  });
  EXPECT_EQ(QuerySNMPValue(Loopback(), agent.port(), 5s), "agent");
}

TEST(QuerySNMPValue, EmptyOrMalformedReplyFails) {
  for (const auto& datagram :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x30, 0x05}}) {
    Responder agent([datagram](const auto&) { return std::vector<Outgoing>{{datagram}}; });
    const auto [value, took] = Timed([&] { return QuerySNMPValue(Loopback(), agent.port(), 30s); });
    EXPECT_EQ(value, "");
    EXPECT_LT(took, 15s) << "the first datagram is the reply";
  }
}

TEST(QuerySNMPValue, UnresolvableHostSendsNothing) {
  Responder agent(AnswerWith(ber::Value::OctetString("ups-lab")));
  using namespace std::string_literals;
  for (const std::string& host :
       {"no-such-host.invalid"s, "256.1.1.1"s, "127.0.0.1\0junk"s, "127.0.0.1\r\n"s}) {
    EXPECT_EQ(QuerySNMPValue({kSysName, kCommunity, host}, agent.port(), 5s), "") << host;
  }
  // Checked after the loop: not one of the four hosts sent a datagram.
  EXPECT_TRUE(agent.received().empty());
}

TEST(QuerySNMPValue, HostNamesAreLookedUp) {
  Responder agent(AnswerWith(ber::Value::Gauge32(0)));
  // localhost is resolved rather than rejected; a Gauge32 of 0 reads as the text 0.
  EXPECT_EQ(QuerySNMPValue({kSysName, kCommunity, "localhost"}, agent.port(), 5s), "0");
}

// Why a query failed, as the reader reports it; every case also gives
// GetSNMPValue's empty text.
TEST(QuerySNMP, SaysWhyAValueIsMissing) {
  const auto answer = [](std::vector<std::uint8_t> datagram) {
    return [datagram](const auto&) { return std::vector<Outgoing>{{datagram}}; };
  };
  // 9000 octets of value make a reply beyond the 8192-octet buffer.
  const auto tooLong = ber::EncodeGetResponse(
      kCommunity, 0, 0, 0, {{kSysName, ber::Value::OctetString(std::string(9000, 'x'))}});
  struct Case {
    const char* what;
    Responder::Script script;  // nullptr: no agent at all on the port
    const char* host;
    QueryError error;
    const char* name;
    // Agent errors carry index 1 from AnswerWith; every other case expects 0.
    std::int64_t errorIndex;
  };
  const Case cases[] = {
      {"answer", AnswerWith(ber::Value::Gauge32(7)), "127.0.0.1", QueryError::kNone, "", 0},
      {"silent", [](const auto&) { return std::vector<Outgoing>{}; }, "127.0.0.1",
       QueryError::kTimeout, "timeout", 0},
      {"refused", nullptr, "127.0.0.1", QueryError::kPortUnreachable, "port-unreachable", 0},
      {"noSuchName", AnswerWith(ber::Value::Null(), ber::error_status::kNoSuchName), "127.0.0.1",
       QueryError::kAgentError, "noSuchName", 1},
      {"genErr", AnswerWith(ber::Value::Null(), ber::error_status::kGenErr), "127.0.0.1",
       QueryError::kAgentError, "genErr", 1},
      {"malformed", answer({0x30, 0x05, 0x02}), "127.0.0.1", QueryError::kMalformedReply,
       "malformed-reply", 0},
      {"empty", answer({}), "127.0.0.1", QueryError::kMalformedReply, "malformed-reply", 0},
      {"oversize", answer(tooLong), "127.0.0.1", QueryError::kReplyTooLong, "reply-too-long", 0},
      {"unresolvable", AnswerWith(ber::Value::Gauge32(7)), "no-such-host.invalid",
       QueryError::kHostNotResolvable, "host-not-resolvable", 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Responder> agent;
    if (c.script) agent = std::make_unique<Responder>(c.script);
    // With no responder, the query goes to an unused port, which gives the port-unreachable case.
    const std::uint16_t port = agent ? agent->port() : testing::UnusedUdpPort();
    // 300 ms keeps the silent case short.
    const QueryResult result = QuerySNMP({kSysName, kCommunity, c.host}, port, 300ms);
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(QueryErrorName(result), c.name) << c.what;
    EXPECT_EQ(result.errorIndex, c.errorIndex) << c.what;
    // ok() must agree with DescribeQueryError giving no text, in every case.
    EXPECT_EQ(result.ok(), DescribeQueryError(result).empty()) << c.what;
    if (!result.ok()) {
      // Every failure leaves the value empty.
      EXPECT_EQ(result.value, "") << c.what;
    }
  }
}

}  // namespace
}  // namespace upsprobe
