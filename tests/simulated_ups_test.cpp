// The simulated UPS in-process: plausible values that drift, the same
// values for the same seed, the known UPS's types, power cuts on a clock
// the tests step, walks in OID order, log lines that stay short
// and plain, refusal of anything malformed; SNMPv2c's exceptions and
// GetBulk; SNMPv3 read with the codec's reader side, and its Reports; and
// the fleet of them.
#include "sim/simulated_ups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "helpers/v3_users.h"
#include "sim/fleet.h"
#include "sim/known_ups.h"
#include "sim/power.h"
#include "snmp/ber_reader.h"
#include "snmp/v3.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

// Reads every APC-kind object 200 times from one UPS so the drifting values get many chances to
// leave their ranges. sysName only has to be non-empty, and the model must be the fixed simulated
// one.
TEST(SimulatedUps, AnswersEveryObjectWithinPlausibleRanges) {
  SimulatedUps ups(7);
  for (int round = 0; round < 200; ++round) {
    for (const auto& row : kObjects) {
      const auto answer = ups.Handle(ber::EncodeGetRequest(row.oid, kCommunity));
      ASSERT_TRUE(answer.reply) << row.oid;
      const auto value = ber::DecodeReplyValue(*answer.reply, row.oid);
      ASSERT_TRUE(value && !value->empty()) << row.oid;
      if (row.id == ReadingId::SysName) continue;
      if (row.id == ReadingId::Model) {
        EXPECT_EQ(*value, kSimulatedModel);
        continue;
      }
      // Every remaining object answers with decimal text here, so stol throws and fails the test
      // on anything else.
      const long number = std::stol(*value);
      const std::string_view label = row.label;
      // The three drifting readings are matched by label text and the two power-state objects by
      // id; any other row is only checked to parse as a number.
      if (label == "Output Load=") {
        EXPECT_TRUE(number >= 10 && number <= 85) << number;
      } else if (label == "UPS Temp=") {
        EXPECT_TRUE(number >= 15 && number <= 40) << number;
      } else if (label == "Runtime=") {
        // Run time is in TimeTicks, hundredths of a second: 25 minutes is 100*60*25 = 150000 ticks
        // and four hours is 1440000 ticks.
        EXPECT_TRUE(number >= 100 * 60 * 25 && number <= 100 * 60 * 60 * 4) << number;
      } else if (row.id == ReadingId::OutputStatus) {
        EXPECT_EQ(number, apc::kOnLine);
      } else if (row.id == ReadingId::TimeOnBattery) {
        EXPECT_EQ(number, 0);
      }
    }
  }
}

// Two UPSes built with one seed and asked the same thing the same number of times must give
// byte-identical replies; every drift expectation in the fleet tests rests on this.
TEST(SimulatedUps, SameSeedSameValues) {
  SimulatedUps a(42);
  SimulatedUps b(42);
  const auto request = ber::EncodeGetRequest(kReadings.back().oid, kCommunity);
  // Each request advances both UPSes' drift, so twenty equal replies show they stay in step, not
  // just that they start alike.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.Handle(request).reply, b.Handle(request).reply);
}

// Anything that is not a well-formed SNMPv1 or SNMPv2c GetRequest for the lab community must get
// no reply.
TEST(SimulatedUps, RefusesWhatIsNotAWellFormedV1GetRequest) {
  SimulatedUps ups(1);
  const auto valid = ber::EncodeGetRequest("1.3.6.1.2.1.1.5.0", kCommunity);
  // Each proper prefix of the valid message, from empty to one octet short, is refused, and the
  // log says so.
  for (std::size_t size = 0; size < valid.size(); ++size) {
    const auto answer = ups.Handle({valid.data(), size});
    EXPECT_FALSE(answer.reply) << "cut to " << size;
    EXPECT_NE(answer.log.find("refused"), std::string::npos);
  }
  auto v2 = valid;
  v2[4] = 2;  // a version field of neither SNMPv1 nor SNMPv2c
  EXPECT_FALSE(ups.Handle(v2).reply);
  // The octet the test treats as the PDU tag is overwritten with a GetResponse tag and then a Set
  // tag; the UPS answers neither.
  for (const std::uint8_t pduType : {ber::tag::kGetResponse, std::uint8_t{0xA3} /* Set */}) {
    auto other = valid;
    other[13] = pduType;
    EXPECT_FALSE(ups.Handle(other).reply) << int{pduType};
  }
  // The right request under another community string is ignored as well.
  EXPECT_FALSE(ups.Handle(ber::EncodeGetRequest("1.3.6.1.2.1.1.5.0", "public")).reply);

  // Fixed-seed noise: 2000 random buffers of 0 to 63 octets. Every second one starts with 0x30,
  // the BER SEQUENCE tag, so parsing goes past the first octet. Only the absence of a crash is
  // checked, and the replies are discarded.
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> noise(random() % 64);
    for (auto& octet : noise) octet = static_cast<std::uint8_t>(random());
    if (!noise.empty() && i % 2 == 0) noise[0] = 0x30;
    (void)ups.Handle(noise);
  }
}

// What a reply says: the name and value text of its first binding and its
// error-status and error-index.
struct Said {
  std::string name;
  std::string value;
  // Read's failure path leaves these at zero, after ADD_FAILURE has already marked the test
  // failed.
  std::int64_t errorStatus = 0;
  std::int64_t errorIndex = 0;
};
// Decodes the reply twice: first as any PDU to learn its first binding's OID, then with that OID
// to get the value and the error fields. A reply that is not a GetResponse, or has no binding,
// fails the test and returns empty defaults.
Said Read(const ber::Bytes& reply) {
  const auto bindings = ber::DecodeRequest(reply);  // any PDU's binding names
  if (!bindings || bindings->pduType != ber::tag::kGetResponse || bindings->oids.empty()) {
    ADD_FAILURE() << "not a GetResponse with a binding";
    return {};
  }
  const auto decoded = ber::DecodeReply(reply, bindings->oids[0]);
  // A binding whose value cannot be decoded gives empty value text, which the GetNext test treats
  // as a failure for a real object.
  return {bindings->oids[0], decoded.value.value_or(""), decoded.errorStatus, decoded.errorIndex};
}

// SNMPv1 GetNext: each case names the OID asked and the OID that must come back, or nothing when
// the walk is already past the last object.
TEST(SimulatedUps, GetNextAnswersTheObjectThatFollowsInOidOrder) {
  // Copies the APC object's OID text for a reading id out of the catalogue row.
  const auto oid = [](ReadingId id) { return std::string(Reading(id).oid); };
  struct Case {
    std::string from;
    std::optional<std::string> next;  // nothing: the end of the walk
  };
  const std::vector<Case> cases = {
      {"1.3.6.1", kSysObjectId},
      {"0", kSysObjectId},
      {"1.3.6.1.2.1.1.5", oid(ReadingId::SysName)},  // a prefix of it
      {kSysObjectId, oid(ReadingId::SysName)},
      {oid(ReadingId::SysName), oid(ReadingId::Model)},
      {oid(ReadingId::Model), oid(ReadingId::BatteryStatus)},
      {oid(ReadingId::BatteryStatus), oid(ReadingId::TimeOnBattery)},
      {oid(ReadingId::TimeOnBattery), oid(ReadingId::BatteryCapacity)},
      {oid(ReadingId::BatteryCapacity), oid(ReadingId::BatteryTemperature)},
      {oid(ReadingId::RunTimeRemaining), oid(ReadingId::ReplaceBattery)},
      // Arcs are numbers: .2.2.10 comes after .2.2.4.0 and before .3.
      {"1.3.6.1.4.1.318.1.1.1.2.2.10", oid(ReadingId::InputVoltage)},
      {oid(ReadingId::InputVoltage), oid(ReadingId::InputFrequency)},
      {oid(ReadingId::InputFrequency), oid(ReadingId::LastTransferCause)},
      {oid(ReadingId::LastTransferCause), oid(ReadingId::OutputStatus)},
      {oid(ReadingId::OutputStatus), oid(ReadingId::OutputVoltage)},
      {oid(ReadingId::OutputLoad), oid(ReadingId::OutputCurrent)},
      {oid(ReadingId::OutputCurrent), std::nullopt},
      {"1.3.6.1.4.1.318.2", std::nullopt},
      {"2.5", std::nullopt},
  };
  // Request id 9 is sent with every case so that its echo can be checked in each reply.
  SimulatedUps ups(3);
  for (const Case& c : cases) {
    const auto answer = ups.Handle(ber::EncodeGetNextRequest(c.from, kCommunity, 9));
    ASSERT_TRUE(answer.reply) << c.from;
    const Said said = Read(*answer.reply);
    if (c.next) {
      EXPECT_EQ(said.name, *c.next) << "after " << c.from;
      EXPECT_EQ(said.errorStatus, 0) << c.from;
      EXPECT_FALSE(said.value.empty()) << c.from;
    } else {
      // SNMPv1 ends a walk with noSuchName naming the binding asked.
      EXPECT_EQ(said.errorStatus, ber::error_status::kNoSuchName) << c.from;
      EXPECT_EQ(said.errorIndex, 1) << c.from;
      EXPECT_EQ(said.name, c.from);
    }
    // The request id must be echoed whether the reply carries a value or the end-of-walk error.
    EXPECT_EQ(ber::DecodeReply(*answer.reply, said.name).requestId, 9);
  }
  // GetNext under another community gets no reply, just as Get does.
  EXPECT_FALSE(ups.Handle(ber::EncodeGetNextRequest("1.3.6.1", "public")).reply);
}

TEST(SimulatedUps, AWalkReadsEachObjectOnceThenEnds) {
  SimulatedUps ups(3);
  std::vector<std::string> walked;
  std::string from = "1.3.6.1";
  for (int step = 0; step < 20; ++step) {
    const auto answer = ups.Handle(ber::EncodeGetNextRequest(from, kCommunity));
    ASSERT_TRUE(answer.reply);
    const Said said = Read(*answer.reply);
    if (said.errorStatus != 0) break;
    // Each answered name must lie strictly after the name asked in numeric OID order, so the walk
    // can neither repeat nor go backwards.
    ASSERT_TRUE(ber::CompareOids(from, said.name) < 0) << said.name << " does not follow " << from;
    // The answered name becomes the next request's starting point.
    walked.push_back(from = said.name);
  }
  // APC's objects and sysObjectID.
  ASSERT_EQ(walked.size(), kObjects.size() + 1);
  // Every APC object appears exactly once. With the size check, that leaves room for exactly one
  // more entry, sysObjectID, which must come first.
  for (const ReadingRow& row : kObjects) {
    EXPECT_EQ(std::count(walked.begin(), walked.end(), row.oid), 1) << row.oid;
  }
  EXPECT_EQ(walked.front(), kSysObjectId);
}

// LogText turns control octets, DEL and non-ASCII octets into \xHH with upper-case hex and doubles
// a backslash. Text longer than the limit is cut so that it ends in "..." and still fits the
// limit.
TEST(LogText, EscapesControlCharactersAndCutsLongText) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shown;
  };
  // Worked cuts at a limit of 10: "abcdefghijk" has 11 characters, so seven are kept and "..."
  // makes ten. In "abcde\n\n\n" each escape takes four characters, and 5+4+3 would pass 10, so
  // only abcde stays. Likewise a doubled backslash that would not fit with "..." is dropped whole.
  const std::vector<Case> cases = {
      {"get 1.3.6.1 -> ups", 200, "get 1.3.6.1 -> ups"},
      {std::string("a\nb\rc\0d\x1B[2Je\x7F", 13), 200, "a\\x0Ab\\x0Dc\\x00d\\x1B[2Je\\x7F"},
      {"back\\slash", 200, "back\\\\slash"},
      {"caf\xC3\xA9", 200, "caf\\xC3\\xA9"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghijk", 10, "abcdefg..."},
      // A cut never leaves half an escape.
      {"abcde\n\n\n", 10, "abcde..."},
      {"abcd\\\\\\\\", 10, "abcd\\\\..."},
  };
  for (const Case& c : cases) EXPECT_EQ(LogText(c.text, c.limit), c.shown) << c.shown;
}

// Oversized requests of several shapes: an OID of 65001 arcs in a Get, in a GetNext and under a
// wrong community, and 3000 bindings in one GetRequest. Whatever the UPS does with them, its log
// line must fit kLogLineLimit, be longer than 20 characters and hold no control character.
TEST(SimulatedUps, LogLinesStayShortWhateverIsAsked) {
  std::string huge = "1.3";
  // Each ".1" adds one arc, so the name is 1.3 followed by 65000 more arcs.
  for (int arc = 0; arc < 65000; ++arc) huge += ".1";
  std::vector<ber::Bytes> requests = {ber::EncodeGetRequest(huge, kCommunity),
                                      ber::EncodeGetNextRequest(huge, kCommunity),
                                      ber::EncodeGetRequest(huge, "public")};
  // Many bindings in one request: a response's layout with the PDU type,
  // which follows the community, made a GetRequest's.
  std::vector<ber::Binding> bindings(3000, {kReadings[0].oid, ber::Value::Null()});
  // The response encoder builds a message with 3000 bindings. Only its PDU tag is then turned into
  // a GetRequest's, leaving a request of that size.
  auto many = ber::EncodeGetResponse(kCommunity, 1, 0, 0, bindings);
  const std::string_view community = kCommunity;
  // The PDU tag is the octet right after the community's bytes, so the community is searched for
  // and the position moved past it.
  const auto pduType = std::search(many.begin(), many.end(), community.begin(), community.end()) +
                       static_cast<std::ptrdiff_t>(community.size());
  // Checks that the search landed on the response tag before that octet is overwritten.
  ASSERT_EQ(*pduType, ber::tag::kGetResponse);
  *pduType = ber::tag::kGetRequest;
  requests.push_back(many);
  SimulatedUps ups(1);
  for (const auto& request : requests) {
    const auto answer = ups.Handle(request);
    EXPECT_LE(answer.log.size(), kLogLineLimit) << answer.log.substr(0, 80);
    EXPECT_GT(answer.log.size(), 20u);
    // Control characters are the octets below 0x20.
    EXPECT_TRUE(std::none_of(answer.log.begin(), answer.log.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
  }
}

// A range is refused when it is wider than a /16, so it holds at most 65536 addresses. The address
// must be the range's first, and the text must be exactly an IPv4 address, a slash and a prefix
// length, with nothing before or after.
TEST(ParseFleetRange, TakesRangesUpToASixteen) {
  struct Case {
    const char* text;
    std::uint32_t first;  // 0: refused
    std::uint32_t size;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"127.20.0.0/22", 0x7F140000, 1024},
           {"127.0.0.0/16", 0x7F000000, 65536},
           {"127.0.0.9/32", 0x7F000009, 1},
           {"10.1.2.128/25", 0x0A010280, 128},
           {"127.0.0.0/15", 0, 0},  // too wide
           {"127.0.0.0/8", 0, 0},
           {"127.20.0.5/22", 0, 0},  // not where a /22 starts
           {"127.20.0.0/33", 0, 0},
           {"127.20.0.0", 0, 0},
           {"127.20.0/22", 0, 0},
           {"127.20.0.256/24", 0, 0},
           // Read by net's address parser, as every address of the program:
           // leading zeros are decimal.
           {"127.020.0.0/22", 0x7F140000, 1024},
           {"::/112", 0, 0},
           {"127.20.0.0/22 ", 0, 0},
           {"127.20.0.0/+22", 0, 0},
           {"", 0, 0},
       }) {
    std::string why;
    // On refusal the reason is written to why; on success why is only printed when a check fails.
    const auto range = ParseFleetRange(c.text, &why);
    if (c.first == 0) {
      EXPECT_FALSE(range) << c.text;
      // Every refusal must come with a reason.
      EXPECT_FALSE(why.empty()) << c.text;
    } else {
      ASSERT_TRUE(range) << c.text << ": " << why;
      EXPECT_EQ(range->first, c.first) << c.text;
      EXPECT_EQ(range->size, c.size) << c.text;
    }
  }
}

// Asks one fleet address for kReadings[0]'s object with an SNMPv1 Get. An address that gets no
// reply, such as one outside the range or a silent one, gives nullopt.
std::optional<std::string> SysNameAt(SimulatedFleet& fleet, std::uint32_t address) {
  const auto answer = fleet.Handle(address, ber::EncodeGetRequest(kReadings[0].oid, kCommunity));
  if (!answer.reply) return std::nullopt;
  return ber::DecodeReplyValue(*answer.reply, kReadings[0].oid);
}

// Each UPS is named from its address, with the dots turned to dashes. The range's offsets 0, 5 and
// 1023 of the /22 each answer with their own name.
TEST(SimulatedFleet, EachAddressOfTheRangeIsAUpsOfItsOwn) {
  SimulatedFleet fleet(*ParseFleetRange("127.20.0.0/22", nullptr), 1);
  EXPECT_EQ(SysNameAt(fleet, 0x7F140000), "ups-127-20-0-0");
  EXPECT_EQ(SysNameAt(fleet, 0x7F140005), "ups-127-20-0-5");
  EXPECT_EQ(SysNameAt(fleet, 0x7F1403FF), "ups-127-20-3-255");
  // The address one below the range, one past it, one elsewhere, zero and all-ones all go
  // unanswered.
  for (const std::uint32_t outside : {0x7F13FFFFu, 0x7F140400u, 0x7F000001u, 0u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(SysNameAt(fleet, outside)) << std::hex << outside;
  }
  // Only the three in-range addresses that were asked have a UPS made for them; refused addresses
  // leave none behind.
  EXPECT_EQ(fleet.liveUpses(), 3u);
}

// The third constructor argument silences the offsets K-1, 2K-1 and so on: with K=4 over 16
// addresses that is 3, 7, 11 and 15. Zero silences none, one silences all, and a K larger than the
// range silences none.
TEST(SimulatedFleet, EveryKthAddressIsSilent) {
  const Ipv4Range range{0x7F140010, 16};
  struct Case {
    std::uint32_t every;
    std::vector<std::uint32_t> silentOffsets;
  };
  for (const Case& c :
       std::initializer_list<Case>{{0, {}},
                                   {4, {3, 7, 11, 15}},
                                   {5, {4, 9, 14}},
                                   {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                                   {100, {}}}) {
    SimulatedFleet fleet(range, 1, c.every);
    std::vector<std::uint32_t> silent;
    for (std::uint32_t offset = 0; offset < range.size; ++offset) {
      const bool answered = SysNameAt(fleet, range.first + offset).has_value();
      // Answers() must agree with whether the address actually replied.
      EXPECT_EQ(answered, fleet.Answers(range.first + offset));
      if (!answered) silent.push_back(offset);
    }
    EXPECT_EQ(silent, c.silentOffsets) << "every " << c.every;
  }
}

// The run time, load and temperature one address shows over a few requests.
std::vector<std::optional<std::string>> Drift(SimulatedFleet& fleet, std::uint32_t address) {
  // Ten rounds of three objects give 30 entries in a fixed order. A missing reply is kept as
  // nullopt so that positions still line up between runs.
  std::vector<std::optional<std::string>> values;
  for (int i = 0; i < 10; ++i) {
    for (const ReadingId id :
         {ReadingId::RunTimeRemaining, ReadingId::OutputLoad, ReadingId::BatteryTemperature}) {
      const auto answer = fleet.Handle(address, ber::EncodeGetRequest(Reading(id).oid, kCommunity));
      values.push_back(answer.reply ? ber::DecodeReplyValue(*answer.reply, Reading(id).oid)
                                    : std::nullopt);
    }
  }
  return values;
}

// A fleet UPS seeds its drift from the fleet seed and its address. The same pair repeats across
// fleets, while another address or another seed changes the sequence.
TEST(SimulatedFleet, DriftIsSeededByTheAddress) {
  const Ipv4Range range{0x7F140000, 1024};
  SimulatedFleet fleet(range, 7);
  SimulatedFleet again(range, 7);
  const auto first = Drift(fleet, 0x7F140001);
  EXPECT_EQ(Drift(again, 0x7F140001), first) << "the same address drifts the same way";
  // A different address gets its own fresh UPS, whose sequence must differ from the first
  // address's.
  EXPECT_NE(Drift(fleet, 0x7F140002), first);
  EXPECT_NE(Drift(again, 0x7F140002), Drift(again, 0x7F140003));
  SimulatedFleet otherSeed(range, 8);
  EXPECT_NE(Drift(otherSeed, 0x7F140001), first);
}

// The fourth argument caps the live UPSes at 8, so asking 999 other addresses pushes the first UPS
// out.
TEST(SimulatedFleet, KeepsABoundedNumberOfUpses) {
  const Ipv4Range range{0x7F140000, 65536};
  SimulatedFleet fleet(range, 7, 0, 8);
  const auto fresh = Drift(fleet, range.first);
  // Every one of offsets 1 to 999 gets a new UPS, yet the live count never passes the cap.
  for (std::uint32_t offset = 1; offset < 1000; ++offset) {
    ASSERT_TRUE(SysNameAt(fleet, range.first + offset));
    ASSERT_LE(fleet.liveUpses(), 8u);
  }
  // One that made way starts afresh from its seed.
  EXPECT_EQ(Drift(fleet, range.first), fresh);
  // One in use stays: it goes on drifting instead of starting again.
  const auto kept = Drift(fleet, range.first + 1);
  // Offset 1 was pushed out during the loop too, so the first Drift rebuilt it from its seed. It
  // stays live for the second Drift, which carries on from there and so cannot match.
  EXPECT_NE(Drift(fleet, range.first + 1), kept);
}

// The PDU of an SNMPv1 or SNMPv2c reply, with every binding's value.
std::optional<ber::Pdu> PduOfReply(const ber::Bytes& reply) {
  // Reads the outer SEQUENCE, then the version INTEGER and the community OCTET STRING only to skip
  // them, leaving the reader at the PDU.
  ber::Reader outer(reply);
  ber::Reader message;
  ber::Reader skipped;
  if (!outer.Read(ber::tag::kSequence, message) || !message.Read(ber::tag::kInteger, skipped) ||
      !message.Read(ber::tag::kOctetString, skipped)) {
    return std::nullopt;
  }
  // message.bytes() is what remains after the two reads. DecodePdu gives every binding with its
  // value, unlike DecodeReply, which gives one.
  return ber::DecodePdu(message.bytes());
}

// A v2c request of any PDU type for `oids`, with the two fields after the
// request-id (non-repeaters and max-repetitions for GetBulk).
ber::Bytes V2cRequest(std::uint8_t type, const std::vector<std::string>& oids,
                      std::int64_t first = 0, std::int64_t second = 0,
                      std::string_view community = kCommunity) {
  // The request id is 77. For GetBulk the two fields are non-repeaters and max-repetitions; for
  // other PDU types they fill error-status and error-index.
  ber::Pdu pdu{type, 77, first, second, {}};
  for (const auto& oid : oids) pdu.bindings.push_back({oid, ber::Value::Null()});
  ber::Bytes contents;
  // The message is SEQUENCE { version v2c, community, PDU }, built by hand so that any PDU type
  // and any field values can be sent.
  ber::AppendElement(contents, ber::tag::kInteger, ber::EncodeInteger(ber::version::kV2c));
  ber::AppendElement(contents, ber::tag::kOctetString,
                     {reinterpret_cast<const std::uint8_t*>(community.data()), community.size()});
  const auto element = ber::EncodePdu(pdu);
  contents.insert(contents.end(), element.begin(), element.end());
  ber::Bytes message;
  ber::AppendElement(message, ber::tag::kSequence, contents);
  return message;
}

// The APC kind's OIDs in OID order.
std::vector<std::string> WalkOrder() {
  // Collects sysObjectID and every APC object, then sorts them with CompareOids so that arcs
  // compare as numbers: .10 sorts after .9, not before it as in text.
  std::vector<std::string> oids = {kSysObjectId};
  for (const auto& row : kObjects) oids.push_back(row.oid);
  std::sort(oids.begin(), oids.end(),
            [](const std::string& a, const std::string& b) { return ber::CompareOids(a, b) < 0; });
  return oids;
}

// SNMPv2c reports what is missing per binding, with error-status zero. An object not served gives
// noSuchObject, another instance of a served object gives noSuchInstance, and a GetNext past the
// last object gives endOfMibView with the name asked.
TEST(SimulatedUpsV2c, AnswersValuesAndExceptions) {
  const std::string sysName = Reading(ReadingId::SysName).oid;
  const std::string last = WalkOrder().back();
  struct Case {
    const char* name;
    std::uint8_t type;
    std::string oid;
    std::string answeredOid;
    std::uint8_t valueType;
  };
  const Case cases[] = {
      {"get", ber::tag::kGetRequest, sysName, sysName, ber::tag::kOctetString},
      {"an object it lacks", ber::tag::kGetRequest, "1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.4.0",
       ber::tag::kNoSuchObject},
      {"another instance of its object", ber::tag::kGetRequest, "1.3.6.1.2.1.1.5.1",
       "1.3.6.1.2.1.1.5.1", ber::tag::kNoSuchInstance},
      {"getnext", ber::tag::kGetNextRequest, "1.3", kSysObjectId, ber::tag::kObjectIdentifier},
      {"getnext after sysObjectID", ber::tag::kGetNextRequest, kSysObjectId, sysName,
       ber::tag::kOctetString},
      {"getnext past the last", ber::tag::kGetNextRequest, last, last, ber::tag::kEndOfMibView},
  };
  // Built with the name "ups-lab", which sysName returns below.
  SimulatedUps ups(4, "ups-lab");
  for (const Case& c : cases) {
    const auto answer = ups.Handle(V2cRequest(c.type, {c.oid}));
    ASSERT_TRUE(answer.reply) << c.name << ": " << answer.log;
    const auto request = ber::DecodeRequest(*answer.reply);
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->version, ber::version::kV2c) << c.name;
    const auto pdu = PduOfReply(*answer.reply);
    ASSERT_TRUE(pdu && pdu->bindings.size() == 1) << c.name;
    EXPECT_EQ(pdu->type, ber::tag::kGetResponse) << c.name;
    EXPECT_EQ(pdu->requestId, 77) << c.name;
    EXPECT_EQ(pdu->errorStatus, 0) << c.name << ": v2c has exceptions, not noSuchName";
    EXPECT_EQ(pdu->bindings[0].oid, c.answeredOid) << c.name;
    EXPECT_EQ(pdu->bindings[0].value.type, c.valueType) << c.name;
    // Every v2c log line starts with "v2c ".
    EXPECT_EQ(answer.log.rfind("v2c ", 0), 0u) << answer.log;
  }
  EXPECT_EQ(
      ber::DecodeReply(*ups.Handle(V2cRequest(ber::tag::kGetRequest, {sysName})).reply, sysName)
          .value,
      "ups-lab");
  // Another community, and GetBulk over SNMPv1, get no answer.
  EXPECT_FALSE(ups.Handle(V2cRequest(ber::tag::kGetRequest, {sysName}, 0, 0, "public")).reply);
  // As in the v1 refusal test, octet 4 holds the version's value in these short messages. Setting
  // it to 0 makes the GetBulk claim SNMPv1.
  auto v1Bulk = V2cRequest(ber::tag::kGetBulkRequest, {sysName}, 0, 5);
  v1Bulk[4] = 0;
  EXPECT_FALSE(ups.Handle(v1Bulk).reply);
}

// GetBulk answers the non-repeaters once each. Each repeater then gets its next object for
// max-repetitions rounds, every round continuing from that repeater's previous answer.
TEST(SimulatedUpsV2c, GetBulkRepeatsFromWhereEachBindingLeftOff) {
  const auto order = WalkOrder();
  const auto end = ber::Value::Exception(ber::tag::kEndOfMibView);
  struct Case {
    const char* name;
    std::vector<std::string> oids;
    std::int64_t nonRepeaters;
    std::int64_t maxRepetitions;
    std::vector<std::string> answered;  // "!" before an OID: endOfMibView there
  };
  // Worked example of the second case: with one non-repeater, order[0] answers order[1] once. Two
  // rounds over the repeaters order[6] and "1" then give order[7] and order[0], then order[8] and
  // order[1]. With negative fields both read as zero, so "1" becomes a repeater with no rounds and
  // nothing comes back.
  const Case cases[] = {
      {"one repeater, three rounds", {"1"}, 0, 3, {order[0], order[1], order[2]}},
      {"a non-repeater then two repeaters",
       {order[0], order[6], "1"},
       1,
       2,
       {order[1], order[7], order[0], order[8], order[1]}},
      // Past the last: endOfMibView once per repeater, then no more rounds.
      {"to the end", {order[order.size() - 2]}, 0, 5, {order.back(), "!" + order.back()}},
      {"no repetitions", {"1"}, 0, 0, {}},
      {"non-repeaters beyond the bindings", {"1", order[0]}, 9, 4, {order[0], order[1]}},
      {"negative fields", {"1"}, -1, -5, {}},
  };
  SimulatedUps ups(4);
  for (const Case& c : cases) {
    const auto answer =
        ups.Handle(V2cRequest(ber::tag::kGetBulkRequest, c.oids, c.nonRepeaters, c.maxRepetitions));
    ASSERT_TRUE(answer.reply) << c.name << ": " << answer.log;
    const auto pdu = PduOfReply(*answer.reply);
    ASSERT_TRUE(pdu) << c.name;
    EXPECT_EQ(pdu->errorStatus, 0) << c.name;
    std::vector<std::string> answered;
    for (const auto& binding : pdu->bindings) {
      // A "!" prefix marks a binding whose value is endOfMibView, so one vector compares both the
      // names and where the walk ended.
      answered.push_back((binding.value.type == end.type ? "!" : "") + binding.oid);
    }
    EXPECT_EQ(answered, c.answered) << c.name;
  }
}

// GetBulk replies are capped at kMaxBulkReplySize octets, with whole bindings only.
TEST(SimulatedUpsV2c, GetBulkRepliesStayWithinTheSizeBound) {
  SimulatedUps ups(4);
  // Ten repeaters for ten rounds would take some 2300 octets: the bound
  // stops them, with whole bindings until the next would not fit (none
  // takes 60 octets), however many rounds are asked.
  const std::vector<std::string> oids(10, "1");
  // 2147483647 is the largest value a 32-bit INTEGER holds; the reply must stay capped instead of
  // growing with it.
  for (const std::int64_t repetitions : {10, 1000, 2147483647}) {
    const auto answer = ups.Handle(V2cRequest(ber::tag::kGetBulkRequest, oids, 0, repetitions));
    ASSERT_TRUE(answer.reply);
    EXPECT_LE(answer.reply->size(), kMaxBulkReplySize);
    // Filling stops only when the next binding would not fit, so the space left over is less than
    // one more binding.
    EXPECT_GT(answer.reply->size(), kMaxBulkReplySize - 60);
    const auto pdu = PduOfReply(*answer.reply);
    ASSERT_TRUE(pdu);
    EXPECT_EQ(pdu->errorStatus, 0);
    // Fewer than 100 bindings shows that the ten-by-ten request was cut short.
    EXPECT_LT(pdu->bindings.size(), 100u);
    // The log says the reply was trimmed to fit.
    EXPECT_NE(answer.log.find("as many as fit"), std::string::npos) << answer.log;
  }
  // Long names past the last object come back as they were asked: only a
  // few fit.
  std::string deep = "2.5";
  // Each arc of 4294967295 takes five octets in BER, so this name is some 300 octets long, and
  // "2.5" lies past every object.
  for (int arc = 0; arc < 60; ++arc) deep += ".4294967295";
  // Forty repeaters with 50 rounds: each gets endOfMibView under its own name in the first round,
  // so the cap, not the rounds, decides how many come back.
  const auto answer =
      ups.Handle(V2cRequest(ber::tag::kGetBulkRequest, std::vector(40, deep), 0, 50));
  ASSERT_TRUE(answer.reply);
  EXPECT_LE(answer.reply->size(), kMaxBulkReplySize);
  const auto pdu = PduOfReply(*answer.reply);
  ASSERT_TRUE(pdu);
  EXPECT_GT(pdu->bindings.size(), 0u);
  EXPECT_LT(pdu->bindings.size(), 40u);
  // Non-repeaters that cannot fit at all: tooBig, as for any reply.
  const auto tooBig =
      ups.Handle(V2cRequest(ber::tag::kGetBulkRequest, std::vector(40, deep), 40, 1));
  ASSERT_TRUE(tooBig.reply);
  EXPECT_EQ(PduOfReply(*tooBig.reply)->errorStatus, ber::error_status::kTooBig);
  EXPECT_TRUE(PduOfReply(*tooBig.reply)->bindings.empty());
}

// An AgentAccess left at its defaults, with no community assigned and no user, makes the UPS
// refuse SNMPv1 and SNMPv2c requests and log that it serves only SNMPv3.
TEST(SimulatedUpsV2c, OnlySnmpV3WhenTheCommunityIsOff) {
  auto access = std::make_shared<AgentAccess>();
  SimulatedUps ups(4, "ups-lab", access);
  const auto answer = ups.Handle(V2cRequest(ber::tag::kGetRequest, {"1.3.6.1.2.1.1.5.0"}));
  EXPECT_FALSE(answer.reply);
  EXPECT_NE(answer.log.find("only SNMPv3"), std::string::npos) << answer.log;
  EXPECT_FALSE(ups.Handle(ber::EncodeGetRequest("1.3.6.1.2.1.1.5.0", kCommunity)).reply);
  // Without a user, SNMPv3 is not answered either.
  EXPECT_FALSE(ups.Handle(v3::EncodeDiscoveryRequest(1, 2)).reply);
}

// The sysName instance that the SNMPv3 tests read.
const char* const kSysNameOid = "1.3.6.1.2.1.1.5.0";

using testing::V3User;

// A simulated UPS that serves `user` over SNMPv3 and the community.
class V3Ups {
 public:
  // The access serves the lab community and, when its master keys can be made, `user`. boots is
  // the engine boots reported, and the engine ID comes from a fixed agent address text.
  explicit V3Ups(const Credentials& user, std::int32_t boots = 1, UpsKind kind = {}) {
    auto access = std::make_shared<AgentAccess>();
    access->community = kCommunity;
    access->engineBoots = boots;
    auto master = usm::MasterKeys::Make(user);
    // A failure to make the keys is recorded, but construction goes on, leaving a UPS with no
    // SNMPv3 user.
    EXPECT_TRUE(master);
    if (master) access->user = std::make_shared<const usm::MasterKeys>(std::move(*master));
    // ups_ is optional so that the UPS can be built here once the access is complete. Seed 9 and
    // the name "ups-lab" are what the tests read back.
    ups_.emplace(9, "ups-lab", access, SimulatorEngineId("127.0.0.1:161"), PowerSetup{}, kind);
  }
  SimulatedUps& ups() { return *ups_; }

  // Discovery, then a GET of `oid` as `asking`, `clockSkew` seconds off the
  // engine time discovery gave. `log` gets the GET's log line.
  std::optional<v3::Response> Read(const Credentials& asking, const std::string& oid,
                                   std::int32_t clockSkew = 0, std::int32_t bootsSkew = 0,
                                   std::string* log = nullptr) {
    // Discovery, with msgId 100 and request id 200, fetches the engine ID, boots and time from an
    // unknownEngineID Report without any keys.
    const auto discovered = ups_->Handle(v3::EncodeDiscoveryRequest(100, 200));
    if (!discovered.reply) return std::nullopt;
    const auto engine = v3::DecodeResponse(*discovered.reply, nullptr, oid);
    EXPECT_EQ(engine.report, v3::ReportReason::kUnknownEngineId);
    // Keys are localized to the discovered engine ID, so one user's keys differ from engine to
    // engine.
    const auto keys = usm::LocalizedKeys::Make(asking, engine.engine.engineId);
    if (!keys) return std::nullopt;
    // The skews are added to what discovery gave, letting a test send a time outside the window or
    // the wrong boots. msgId 101 and request id 201 are what the tests expect to see echoed.
    const auto request =
        v3::EncodeGetRequest(*keys, engine.engine.boots + bootsSkew, engine.engine.time + clockSkew,
                             101, 201, {oid}, 0x5EED);
    if (!request) return std::nullopt;
    const auto answer = ups_->Handle(*request);
    if (log != nullptr) *log = answer.log;
    // No reply gives nullopt, as for a message the UPS will not report on. Otherwise the reply is
    // decoded with the asking user's keys.
    if (!answer.reply) return std::nullopt;
    return v3::DecodeResponse(*answer.reply, &*keys, oid);
  }

 private:
  std::optional<SimulatedUps> ups_;
};

// The boots of 7 given at construction must come back in discovery.
TEST(SimulatedUpsV3, DiscoveryGivesTheEngineIdBootsAndTime) {
  V3Ups agent(
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128), 7);
  const auto answer = agent.ups().Handle(v3::EncodeDiscoveryRequest(100, 200));
  ASSERT_TRUE(answer.reply) << answer.log;
  const auto response = v3::DecodeResponse(*answer.reply, nullptr, kSysNameOid);
  ASSERT_EQ(response.failure, usm::Failure::kNone);
  EXPECT_EQ(response.report, v3::ReportReason::kUnknownEngineId);
  EXPECT_EQ(response.msgId, 100);
  EXPECT_EQ(response.reply.requestId, 200);
  // The discovery Report carries no authentication.
  EXPECT_FALSE(response.authenticated);
  const ber::Bytes expected = {0x80, 0x00, 0x1F, 0x88, 0x04, 's', 'i', 'm', '@', '1', '2',
                               '7',  '.',  '0',  '.',  '0',  '.', '1', ':', '1', '6', '1'};
  // The engine ID must be the one for the fixed address text V3Ups uses, and engineId() must give
  // the same bytes.
  EXPECT_EQ(response.engine.engineId, expected);
  EXPECT_EQ(agent.ups().engineId(), expected);
  EXPECT_EQ(response.engine.boots, 7);
  EXPECT_GE(response.engine.time, 0);
  EXPECT_EQ(answer.log, "v3 discovery -> report unknownEngineID");
  // An engine ID is at most 32 octets, however long the text.
  EXPECT_EQ(SimulatorEngineId("127.255.255.255:65535 and more text").size(), 32u);
}

// One read at each security level, each against a UPS of its own that serves that user.
TEST(SimulatedUpsV3, ReadsAtEachSecurityLevel) {
  const Credentials users[] = {
      V3User("plain", SecurityLevel::kNoAuthNoPriv, AuthProtocol::kNone, PrivProtocol::kNone),
      V3User("md5", SecurityLevel::kAuthNoPriv, AuthProtocol::kMd5, PrivProtocol::kNone),
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128),
      V3User("sha256aes", SecurityLevel::kAuthPriv, AuthProtocol::kSha256, PrivProtocol::kAes128),
  };
  for (const Credentials& user : users) {
    SCOPED_TRACE(user.username);
    V3Ups agent(user);
    std::string log;
    const auto read = agent.Read(user, kSysNameOid, 0, 0, &log);
    ASSERT_TRUE(read) << log;
    ASSERT_EQ(read->failure, usm::Failure::kNone) << usm::FailureText(read->failure);
    EXPECT_EQ(read->report, v3::ReportReason::kNone);
    // Only noAuthNoPriv responses come back unauthenticated.
    EXPECT_EQ(read->authenticated, user.securityLevel != SecurityLevel::kNoAuthNoPriv);
    EXPECT_EQ(read->msgId, 101);
    EXPECT_EQ(read->reply.requestId, 201);
    EXPECT_EQ(read->reply.value, "ups-lab");
    // The log line begins with the user name and never contains passphrase text.
    EXPECT_EQ(log.rfind("v3 user " + user.username + " ", 0), 0u) << log;
    EXPECT_EQ(log.find("passphrase"), std::string::npos) << log;
    // The same agent still answers the community.
    const auto v1 = agent.ups().Handle(ber::EncodeGetRequest(kSysNameOid, kCommunity));
    ASSERT_TRUE(v1.reply);
    EXPECT_EQ(ber::DecodeReplyValue(*v1.reply, kSysNameOid), "ups-lab");
  }
}

// Each case sends a GET that USM rejects and checks the reason in the Report that comes back.
TEST(SimulatedUpsV3, ReportsSayWhatIsWrong) {
  const auto user =
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128);
  const auto authOnly =
      V3User("md5", SecurityLevel::kAuthNoPriv, AuthProtocol::kMd5, PrivProtocol::kNone);
  auto unknown = user;
  unknown.username = "nobody";
  auto wrongAuth = user;
  wrongAuth.authPassword = "not the auth passphrase";
  auto wrongPriv = user;
  wrongPriv.privPassword = "not the priv passphrase";
  // A user served at authNoPriv asking with privacy, one level above its own.
  auto aboveItsLevel = authOnly;
  aboveItsLevel.securityLevel = SecurityLevel::kAuthPriv;
  aboveItsLevel.privProtocol = PrivProtocol::kAes128;

  struct Case {
    const char* name;
    const Credentials& served;
    const Credentials& asking;
    std::int32_t clockSkew;
    std::int32_t bootsSkew;
    v3::ReportReason report;
    bool authenticated;  // only a time window Report is
  };
  // USM's time window is 150 seconds either way. A skew of 151 could fall back inside if the
  // engine's second turns between discovery and the GET, so 152 is used to stay out for certain.
  const Case cases[] = {
      {"unknown user", user, unknown, 0, 0, v3::ReportReason::kUnknownUserName, false},
      {"wrong auth passphrase", user, wrongAuth, 0, 0, v3::ReportReason::kWrongDigest, false},
      {"wrong priv passphrase", user, wrongPriv, 0, 0, v3::ReportReason::kDecryptionError, false},
      {"above the user's level", authOnly, aboveItsLevel, 0, 0,
       v3::ReportReason::kUnsupportedSecLevel, false},
      {"a clock 1000 s ahead", user, user, 1000, 0, v3::ReportReason::kNotInTimeWindow, true},
      // The second may turn between discovery and the request: 152 stays out.
      {"a clock 152 s ahead", authOnly, authOnly, 152, 0, v3::ReportReason::kNotInTimeWindow, true},
      {"earlier engine boots", user, user, 0, -1, v3::ReportReason::kNotInTimeWindow, true},
      {"other engine boots", user, user, 0, 1, v3::ReportReason::kNotInTimeWindow, true},
  };
  for (const Case& c : cases) {
    V3Ups agent(c.served, 200);  // boots high enough to go back from
    std::string log;
    const auto read = agent.Read(c.asking, kSysNameOid, c.clockSkew, c.bootsSkew, &log);
    ASSERT_TRUE(read) << c.name << ": no answer; " << log;
    EXPECT_EQ(read->failure, usm::Failure::kNone)
        << c.name << ": " << usm::FailureText(read->failure);
    EXPECT_EQ(read->report, c.report) << c.name << ": " << v3::ReportReasonText(read->report);
    EXPECT_EQ(read->authenticated, c.authenticated) << c.name;
    // No Report carries a value.
    EXPECT_EQ(read->reply.value, std::nullopt) << c.name;
    EXPECT_EQ(read->msgId, 101) << c.name;
    EXPECT_NE(log.find(" -> report "), std::string::npos) << log;
    EXPECT_NE(log.find("v3 user " + c.asking.username), std::string::npos) << log;
    EXPECT_EQ(log.find("passphrase"), std::string::npos) << log;
  }
  // A time window Report carries the agent's clock; with it the read works.
  V3Ups agent(user);
  // After a 1000 s skew the Report gives the true boots, 1, and a time no later than the engine's
  // own.
  const auto ahead = agent.Read(user, kSysNameOid, 1000);
  ASSERT_TRUE(ahead && ahead->report == v3::ReportReason::kNotInTimeWindow);
  EXPECT_EQ(ahead->engine.boots, 1);
  EXPECT_LE(ahead->engine.time, agent.ups().EngineTime());
  // 150 s ahead is still inside the window, so this read succeeds and returns the name.
  EXPECT_EQ(agent.Read(user, kSysNameOid, 150)->reply.value, "ups-lab");
}

// The user reads only at its own level, as snmpd's rouser allows.
TEST(SimulatedUpsV3, BelowTheUsersLevelIsAnAuthorizationError) {
  // The same user name, asking with noAuthNoPriv, below its served level.
  const auto user =
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128);
  auto plain = user;
  plain.securityLevel = SecurityLevel::kNoAuthNoPriv;
  V3Ups agent(user);
  std::string log;
  const auto read = agent.Read(plain, kSysNameOid, 0, 0, &log);
  ASSERT_TRUE(read) << log;
  EXPECT_EQ(read->failure, usm::Failure::kNone) << usm::FailureText(read->failure);
  // 16 is SNMPv2's authorizationError, which the log check below names.
  EXPECT_EQ(read->reply.errorStatus, 16);
  EXPECT_EQ(read->reply.value, std::nullopt);
  EXPECT_NE(log.find("authorizationError"), std::string::npos) << log;
}

// A hand-built message for an unknown user, with flags left at the Message default and no keys.
// The UPS logs unknownUserName but sends nothing back.
TEST(SimulatedUpsV3, ARequestThatAsksForNoReportGetsNone) {
  const auto user =
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128);
  V3Ups agent(user);
  v3::Message message;
  message.msgId = 5;
  message.userName = "nobody";
  message.engine.engineId = agent.ups().engineId();
  message.pdu.bindings.push_back({kSysNameOid, ber::Value::Null()});
  const auto request = v3::EncodeMessage(message, nullptr, 0);
  ASSERT_TRUE(request);
  const auto answer = agent.ups().Handle(*request);
  EXPECT_FALSE(answer.reply);
  EXPECT_NE(answer.log.find("unknownUserName"), std::string::npos) << answer.log;
}

// Over authPriv: GetNext past the last object gives endOfMibView, and a 20-round GetBulk from "1"
// walks every object in order.
TEST(SimulatedUpsV3, GetNextAndGetBulkAsInV2c) {
  const auto user =
      V3User("shades", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128);
  V3Ups agent(user);
  const auto discovered = agent.ups().Handle(v3::EncodeDiscoveryRequest(1, 1));
  ASSERT_TRUE(discovered.reply);
  // The discovered engine values are reused unchanged, so the requests fall inside the time
  // window.
  const auto engine = v3::DecodeResponse(*discovered.reply, nullptr, "").engine;
  const auto keys = usm::LocalizedKeys::Make(user, engine.engineId);
  ASSERT_TRUE(keys);
  const auto ask = [&](std::uint8_t type, std::string oid, std::int64_t maxRepetitions) {
    v3::Message message;
    message.msgId = 2;
    // Reportable is set so that a rejection would come back as a Report rather than as silence.
    message.flags = v3::flag::kAuth | v3::flag::kPriv | v3::flag::kReportable;
    message.engine = engine;
    message.userName = user.username;
    message.contextEngineId = engine.engineId;
    message.pdu = {type, 3, 0, maxRepetitions, {{std::move(oid), ber::Value::Null()}}};
    const auto request = v3::EncodeMessage(message, &*keys, 1);
    EXPECT_TRUE(request);
    const auto answer = agent.ups().Handle(request.value_or(ber::Bytes()));
    EXPECT_TRUE(answer.reply) << answer.log;
    const auto decoded = v3::DecodeMessage(answer.reply.value_or(ber::Bytes()), &*keys);
    EXPECT_EQ(decoded.failure, usm::Failure::kNone);
    // Returns the decoded PDU together with the encrypted reply's size in octets, which is checked
    // against the bulk cap.
    return std::make_pair(decoded.message.pdu, answer.reply.value_or(ber::Bytes()).size());
  };
  const auto order = WalkOrder();
  const auto [past, pastSize] = ask(ber::tag::kGetNextRequest, order.back(), 0);
  ASSERT_EQ(past.bindings.size(), 1u);
  EXPECT_EQ(past.bindings[0].value.type, ber::tag::kEndOfMibView);
  const auto [walk, walkSize] = ask(ber::tag::kGetBulkRequest, "1", 20);
  // One binding more than the objects: the walk runs past the end within its 20 rounds.
  ASSERT_EQ(walk.bindings.size(), order.size() + 1);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(walk.bindings[i].oid, order[i]);
  EXPECT_LE(walkSize, kMaxBulkReplySize);
}

// Each fleet UPS gets an engine ID from its address and the port in the access, so keys localized
// for one do not serve another. A cap of 2 over three addresses forces the revisit of the first
// address to rebuild it.
TEST(SimulatedFleet, EachAddressHasAnEngineOfItsOwn) {
  auto access = std::make_shared<AgentAccess>();
  access->community = kCommunity;
  access->port = 1161;
  const auto user =
      V3User("md5", SecurityLevel::kAuthNoPriv, AuthProtocol::kMd5, PrivProtocol::kNone);
  // Dereferencing the Make result here relies on the md5 user's keys being makeable.
  access->user = std::make_shared<const usm::MasterKeys>(*usm::MasterKeys::Make(user));
  SimulatedFleet fleet(*ParseFleetRange("127.20.0.0/30", nullptr), 1, 0, 2, access);
  for (const std::uint32_t address : {0x7F140001u, 0x7F140002u, 0x7F140003u, 0x7F140001u}) {
    const auto discovered = fleet.Handle(address, v3::EncodeDiscoveryRequest(1, 1));
    ASSERT_TRUE(discovered.reply);
    const auto engine = v3::DecodeResponse(*discovered.reply, nullptr, "").engine;
    // The address text followed by ":1161", from access->port.
    EXPECT_EQ(engine.engineId, SimulatorEngineId(Ipv4Text(address) + ":1161"));
    const auto keys = usm::LocalizedKeys::Make(user, engine.engineId);
    ASSERT_TRUE(keys);
    const auto request =
        v3::EncodeGetRequest(*keys, engine.boots, engine.time, 2, 3, {kSysNameOid}, 1);
    ASSERT_TRUE(request);
    const auto answer = fleet.Handle(address, *request);
    ASSERT_TRUE(answer.reply) << answer.log;
    // The value read must be the fleet's name for that address.
    EXPECT_EQ(v3::DecodeResponse(*answer.reply, &*keys, kSysNameOid).reply.value,
              SimulatedFleet::NameOf(address));
  }
}

// KnownUps must list exactly kObjects' ids in the same order; later tests index it by a ReadingId
// cast to size_t.
TEST(KnownUps, OneRowPerObjectInItsOrder) {
  ASSERT_EQ(KnownUps().size(), kObjects.size());
  for (std::size_t i = 0; i < kObjects.size(); ++i) {
    EXPECT_EQ(KnownUps()[i].id, kObjects[i].id) << kObjects[i].name;
    // A line for each of the nine, none for the state.
    EXPECT_EQ(KnownUps()[i].line.empty(), i >= kReadings.size()) << kObjects[i].name;
  }
  // KnownUpsReadOut gives one entry per reading.
  EXPECT_EQ(KnownUpsReadOut().size(), kReadings.size());
}

// Whatever the version, each object comes with the BER type the known UPS
// (and a real unit) gives it: INTEGER for the enumerations, TimeTicks for
// the times.
TEST(SimulatedUps, EachObjectHasTheKnownUpsTypeInEveryVersion) {
  const auto user =
      V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128);
  V3Ups agent(user);
  for (const ReadingRow& row : kObjects) {
    SCOPED_TRACE(row.name);
    // Indexing by id relies on KnownUps following kObjects' order, as checked above.
    const std::uint8_t known = KnownUps()[static_cast<std::size_t>(row.id)].value.type;
    const auto v1 = agent.ups().Handle(ber::EncodeGetRequest(row.oid, kCommunity));
    ASSERT_TRUE(v1.reply);
    // One UPS answers all three versions: SNMPv1 and SNMPv2c under the community, SNMPv3 through
    // discovery and an authPriv GET.
    EXPECT_EQ(ber::DecodeReply(*v1.reply, row.oid).type, known) << "SNMPv1";
    const auto v2c = agent.ups().Handle(V2cRequest(ber::tag::kGetRequest, {row.oid}));
    ASSERT_TRUE(v2c.reply);
    EXPECT_EQ(ber::DecodeReply(*v2c.reply, row.oid).type, known) << "SNMPv2c";
    const auto v3 = agent.Read(user, row.oid);
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->reply.type, known) << "SNMPv3";
    EXPECT_TRUE(v3->reply.value && !v3->reply.value->empty()) << "SNMPv3";
  }
}

// Outage text is "start,duration" in whole seconds. Both parts are plain decimal digits up to
// 4294967295 and the duration must be above zero; signs, spaces, fractions and a third field are
// all refused.
TEST(ParseOutage, TakesStartAndDurationInWholeSeconds) {
  struct Case {
    const char* text;
    std::optional<std::pair<long, long>> outage;
  };
  const Case cases[] = {
      {"0,60", std::pair{0L, 60L}},
      {"30,1", std::pair{30L, 1L}},
      {"4294967295,4294967295", std::pair{4294967295L, 4294967295L}},
      {"10,0", std::nullopt},  // an outage lasts
      {"10", std::nullopt},
      {"10,", std::nullopt},
      {",10", std::nullopt},
      {"-1,10", std::nullopt},
      {"1,2,3", std::nullopt},
      {"1, 2", std::nullopt},
      {"1.5,2", std::nullopt},
      {"4294967296,1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto outage = ParseOutage(c.text);
    ASSERT_EQ(outage.has_value(), c.outage.has_value()) << c.text;
    if (!outage) continue;
    EXPECT_EQ(outage->start.count(), c.outage->first) << c.text;
    EXPECT_EQ(outage->duration.count(), c.outage->second) << c.text;
  }
}

// A clock the test steps: the access' start and its now.
class SteppedClock {
 public:
  // Returns an access that reads this clock. The lambda captures this, so the SteppedClock must
  // outlive every UPS or fleet given the access.
  std::shared_ptr<AgentAccess> Access() {
    auto access = std::make_shared<AgentAccess>();
    access->community = kCommunity;
    access->started = started_;
    // Each call returns now_, which only Set changes, so time stands still between steps.
    access->clock = [this] { return now_; };
    return access;
  }
  // Places now at a distance from the start, not from the last step, so the steps could be set in
  // any order.
  void Set(std::chrono::milliseconds sinceStart) { now_ = started_ + sinceStart; }

 private:
  // started_ is declared before now_, so it is initialized first and now_ can copy it; reversing
  // the two declarations would copy an uninitialized value.
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now_ = started_;
};

// Each object's value as a number, in one v2c GetRequest: by OID.
std::map<std::string, std::int64_t> Numbers(SimulatedUps& ups,
                                            const std::vector<std::string>& oids) {
  // All the OIDs go in one GetRequest so that they are read at the same moment.
  const auto answer = ups.Handle(V2cRequest(ber::tag::kGetRequest, oids));
  std::map<std::string, std::int64_t> numbers;
  const auto pdu = answer.reply ? PduOfReply(*answer.reply) : std::nullopt;
  // A missing reply, or a binding count unlike the request's, fails the test and returns an empty
  // map, whose missing entries later read as zero through operator[].
  if (!pdu || pdu->bindings.size() != oids.size()) {
    ADD_FAILURE() << "no whole answer: " << answer.log;
    return numbers;
  }
  for (std::size_t i = 0; i < oids.size(); ++i) {
    const auto& value = pdu->bindings[i].value;
    // A value with no text becomes -1. stoll still throws on non-numeric text, which is why
    // callers leave string objects out.
    numbers[oids[i]] = std::stoll(ber::ValueText(value.type, value.contents).value_or("-1"));
  }
  return numbers;
}

// What the UPS says of its power now, each object's value as a number, in
// one v2c GetRequest.
std::map<ReadingId, std::int64_t> PowerNumbers(SimulatedUps& ups) {
  // The nine power objects, asked together so they describe one instant.
  const ReadingId ids[] = {
      ReadingId::OutputStatus,      ReadingId::BatteryStatus,    ReadingId::TimeOnBattery,
      ReadingId::LastTransferCause, ReadingId::RunTimeRemaining, ReadingId::BatteryCapacity,
      ReadingId::InputVoltage,      ReadingId::InputFrequency,   ReadingId::ReplaceBattery};
  std::vector<std::string> oids;
  for (const ReadingId id : ids) oids.push_back(Reading(id).oid);
  const auto byOid = Numbers(ups, oids);
  std::map<ReadingId, std::int64_t> numbers;
  for (const ReadingId id : ids) {
    // Only the objects found are copied; the caller's operator[] reads an absent one as zero.
    if (const auto found = byOid.find(Reading(id).oid); found != byOid.end()) {
      numbers[id] = found->second;
    }
  }
  return numbers;
}

// An outage from 100 s to 300 s of a UPS whose full charge lasts 300 s:
// the run time falls one second per second, under 120 s the battery is low,
// and after the mains return the charge grows 10 % of full a minute.
TEST(SimulatedUpsPower, AnOutageStepByStep) {
  using std::chrono::milliseconds;
  struct Step {
    milliseconds at;
    std::int64_t outputStatus;
    std::int64_t batteryStatus;
    std::int64_t timeOnBatteryTicks;
    std::int64_t cause;
    std::int64_t runTimeSeconds;
    std::int64_t capacity;
    bool mains;  // input voltage and frequency there
  };
  const std::int64_t online = apc::kOnLine, battery = apc::kOnBattery;
  const std::int64_t normal = apc::kBatteryNormal, low = apc::kBatteryLow;
  const std::int64_t none = apc::kNoTransfer, blackout = apc::kBlackout;
  // Worked example at 150.5 s: 50.5 s on battery is 5050 ticks, and 300 - 50.5 = 249.5 s of run
  // time shows as 249. The charge is 249.5/300 = 83.2 %, shown as 83. At 281 s the run time is 119
  // s, under 120, so the battery turns low.
  const Step steps[] = {
      {milliseconds(0), online, normal, 0, none, 300, 100, true},
      {milliseconds(99'990), online, normal, 0, none, 300, 100, true},
      {milliseconds(100'000), battery, normal, 0, blackout, 300, 100, false},
      {milliseconds(150'500), battery, normal, 5050, blackout, 249, 83, false},
      {milliseconds(280'000), battery, normal, 18000, blackout, 120, 40, false},
      {milliseconds(281'000), battery, low, 18100, blackout, 119, 40, false},
      {milliseconds(299'990), battery, low, 19999, blackout, 100, 33, false},
      {milliseconds(300'000), online, low, 0, blackout, 100, 33, true},
      {milliseconds(330'000), online, low, 0, blackout, 115, 38, true},
      {milliseconds(342'000), online, normal, 0, blackout, 121, 40, true},
      {milliseconds(700'000), online, normal, 0, blackout, 300, 100, true},
      {milliseconds(5'000'000), online, normal, 0, blackout, 300, 100, true},
  };
  SteppedClock clock;
  PowerSetup power;
  power.outage = Outage{std::chrono::seconds(100), std::chrono::seconds(200)};
  // Recharge example: the mains return at 300 s with 100.01 s left, 33.3 %. After 30 s at 10 % a
  // minute, 5 % more gives 38 % and 115 s. At 342 s, 7 % more gives 40 % and 121 s, above 120, so
  // the battery is normal again. The remaining 66.7 % takes 400 s, so it is full at 700 s.
  power.fullRunTime = std::chrono::seconds(300);
  SimulatedUps ups(5, "ups-lab", clock.Access(), {}, power);
  // Each step moves the clock and then reads all nine objects in one request.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.at.count()) + " ms after the start");
    clock.Set(step.at);
    auto said = PowerNumbers(ups);
    EXPECT_EQ(said[ReadingId::OutputStatus], step.outputStatus);
    EXPECT_EQ(said[ReadingId::BatteryStatus], step.batteryStatus);
    EXPECT_EQ(said[ReadingId::TimeOnBattery], step.timeOnBatteryTicks);
    EXPECT_EQ(said[ReadingId::LastTransferCause], step.cause);
    EXPECT_EQ(said[ReadingId::RunTimeRemaining], step.runTimeSeconds * 100);
    EXPECT_EQ(said[ReadingId::BatteryCapacity], step.capacity);
    // The mains show as a plausible voltage and frequency; without them both read exactly zero.
    EXPECT_EQ(said[ReadingId::InputVoltage] > 200, step.mains);
    EXPECT_EQ(said[ReadingId::InputFrequency] > 45, step.mains);
    EXPECT_EQ(said[ReadingId::InputVoltage] == 0, !step.mains);
    EXPECT_EQ(said[ReadingId::InputFrequency] == 0, !step.mains);
    // replaceBattery is not set in this setup, so the battery never asks to be replaced.
    EXPECT_EQ(said[ReadingId::ReplaceBattery], apc::kBatteryNeedsNoReplacing);
  }
}

// A 1000 s outage against 100 s of full run time, with the battery marked for replacing.
TEST(SimulatedUpsPower, ALongOutageSpendsTheBatteryAndStopsAtNothing) {
  SteppedClock clock;
  PowerSetup power;
  power.outage = Outage{std::chrono::seconds(0), std::chrono::seconds(1000)};
  power.fullRunTime = std::chrono::seconds(100);
  power.replaceBattery = true;
  SimulatedUps ups(5, "ups-lab", clock.Access(), {}, power);
  clock.Set(std::chrono::seconds(500));
  auto said = PowerNumbers(ups);
  EXPECT_EQ(said[ReadingId::OutputStatus], apc::kOnBattery);
  // At 500 s the run time and the charge stop at zero rather than going negative, while the time
  // on battery keeps counting: 500 s is 50000 ticks.
  EXPECT_EQ(said[ReadingId::RunTimeRemaining], 0);
  EXPECT_EQ(said[ReadingId::BatteryCapacity], 0);
  EXPECT_EQ(said[ReadingId::BatteryStatus], apc::kBatteryLow);
  EXPECT_EQ(said[ReadingId::TimeOnBattery], 50000);
  // replaceBattery in the PowerSetup makes the replace object say the battery needs replacing.
  EXPECT_EQ(said[ReadingId::ReplaceBattery], kApcBatteryNeedsReplacing);
  // Back from empty: 10 % of full a minute.
  clock.Set(std::chrono::seconds(1060));
  said = PowerNumbers(ups);
  EXPECT_EQ(said[ReadingId::OutputStatus], apc::kOnLine);
  EXPECT_EQ(said[ReadingId::BatteryCapacity], 10);
  // 60 s after the mains return at 1000 s: 10 % of a 100 s charge is 10 s, which is 1000 ticks.
  EXPECT_EQ(said[ReadingId::RunTimeRemaining], 1000);
}

// Without a set run time the charge runs down against the run time the
// UPS started with, while the load goes on moving the full one a little.
TEST(SimulatedUpsPower, WithoutASetRunTimeItFallsAboutASecondPerSecond) {
  // With no fullRunTime set, the drain is measured against the run time read at the start; the 5 %
  // tolerance allows for the load's drift.
  SteppedClock clock;
  PowerSetup power;
  power.outage = Outage{std::chrono::seconds(10), std::chrono::seconds(3000)};
  SimulatedUps ups(5, "ups-lab", clock.Access(), {}, power);
  // Read at time zero, before the outage begins at 10 s.
  const double before = static_cast<double>(PowerNumbers(ups)[ReadingId::RunTimeRemaining]) / 100;
  clock.Set(std::chrono::seconds(1010));
  auto during = PowerNumbers(ups);
  EXPECT_EQ(during[ReadingId::OutputStatus], apc::kOnBattery);
  EXPECT_NEAR(static_cast<double>(during[ReadingId::RunTimeRemaining]) / 100, before - 1000,
              0.05 * before);
  // 1000 s on battery is exactly 100000 ticks, even though the run time itself is only near its
  // expected value.
  EXPECT_EQ(during[ReadingId::TimeOnBattery], 100000);
}

// --outage-every counts as --silent-every: offsets K-1, 2K-1, ... lose
// their mains; the others, and every UPS without an outage, keep them.
TEST(SimulatedFleet, EveryKthAddressLosesItsMains) {
  // Twelve addresses, with an outage from 60 s lasting 60 s, checked at 90 s.
  const Ipv4Range range{0x7F140010, 12};
  struct Case {
    bool outage;
    std::uint32_t every;
    std::vector<std::uint32_t> onBattery;  // offsets
  };
  // Unlike the silent count, an outage count of zero here means every address, the same as one.
  const Case cases[] = {
      {true, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {true, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},  // as 1
      {true, 4, {3, 7, 11}},
      {true, 5, {4, 9}},
      {true, 100, {}},
      {false, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("every " + std::to_string(c.every) + (c.outage ? "" : ", no outage"));
    SteppedClock clock;
    PowerSetup power;
    if (c.outage) power.outage = Outage{std::chrono::seconds(60), std::chrono::seconds(60)};
    power.fullRunTime = std::chrono::seconds(600);
    // Arguments: range, seed, no silent addresses, a cap of 1024, the stepped access, the power
    // setup and the outage count.
    SimulatedFleet fleet(range, 1, 0, 1024, clock.Access(), power, c.every);
    const auto statusAt = [&](std::uint32_t offset) {
      const std::string oid = Reading(ReadingId::OutputStatus).oid;
      const auto answer =
          fleet.Handle(range.first + offset, ber::EncodeGetRequest(oid, kCommunity));
      return answer.reply ? ber::DecodeReplyValue(*answer.reply, oid).value_or("") : "";
    };
    std::vector<std::uint32_t> onBattery;
    for (std::uint32_t offset = 0; offset < range.size; ++offset) {
      // Before the outage every UPS is on line, and HasOutage must name exactly the offsets
      // expected to lose their mains.
      EXPECT_EQ(statusAt(offset), std::to_string(apc::kOnLine)) << "before the outage";
      EXPECT_EQ(fleet.HasOutage(range.first + offset),
                c.outage && (c.onBattery.end() !=
                             std::find(c.onBattery.begin(), c.onBattery.end(), offset)));
    }
    // 90 s falls inside the outage from 60 s to 120 s.
    clock.Set(std::chrono::seconds(90));
    for (std::uint32_t offset = 0; offset < range.size; ++offset) {
      if (statusAt(offset) == std::to_string(apc::kOnBattery)) onBattery.push_back(offset);
    }
    EXPECT_EQ(onBattery, c.onBattery);
  }
}

// The outage counts from the simulator's start, not from when a fleet's
// UPS was made: one that made way and came back is as far into it.
TEST(SimulatedFleet, AnOutageGoesOnForAUpsThatMadeWay) {
  // A cap of 2 over 256 addresses, with an outage from the start lasting 600 s.
  const Ipv4Range range{0x7F140000, 256};
  SteppedClock clock;
  PowerSetup power;
  power.outage = Outage{std::chrono::seconds(0), std::chrono::seconds(600)};
  SimulatedFleet fleet(range, 1, 0, 2, clock.Access(), power);
  const std::string oid = Reading(ReadingId::TimeOnBattery).oid;
  const auto ticksAt = [&](std::uint32_t offset) {
    const auto answer = fleet.Handle(range.first + offset, ber::EncodeGetRequest(oid, kCommunity));
    return answer.reply ? ber::DecodeReplyValue(*answer.reply, oid).value_or("") : "";
  };
  clock.Set(std::chrono::seconds(10));
  // 10 s on battery is 1000 ticks.
  EXPECT_EQ(ticksAt(0), "1000");
  // Asking nine other addresses pushes offset 0 out under the cap of 2.
  for (std::uint32_t offset = 1; offset < 10; ++offset) ticksAt(offset);
  clock.Set(std::chrono::seconds(20));
  // The rebuilt UPS reports 20 s on battery, counted from the clock's start rather than from its
  // own creation.
  EXPECT_EQ(ticksAt(0), "2000");
}

// The UPS-MIB kind: an object's instance, its line's for a column.
std::string Instance(UpsMibId id, unsigned line = 1) {
  const UpsMibRow& row = UpsMibObject(id);
  if (row.table == LineTable::kNone) return row.oid;
  return std::string(row.oid) + "." + std::to_string(line);
}

enum class Version { kV1, kV2c, kV3 };
const char* VersionName(Version version) {
  switch (version) {
    case Version::kV1:
      return "SNMPv1";
    case Version::kV2c:
      return "SNMPv2c";
    case Version::kV3:
      return "SNMPv3";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}
constexpr Version kVersions[] = {Version::kV1, Version::kV2c, Version::kV3};

// One GetRequest of `oid` in `version` (SNMPv3 as `user`), read back.
ber::Reply Ask(V3Ups& agent, const Credentials& user, Version version, const std::string& oid) {
  // SNMPv1 and SNMPv2c replies are decoded at the end. An SNMPv3 read returns its already decoded
  // reply, and one that got nothing falls through to the failure with no reply.
  std::optional<ber::Bytes> reply;
  switch (version) {
    case Version::kV1:
      reply = agent.ups().Handle(ber::EncodeGetRequest(oid, kCommunity)).reply;
      break;
    case Version::kV2c:
      reply = agent.ups().Handle(V2cRequest(ber::tag::kGetRequest, {oid})).reply;
      break;
    case Version::kV3: {
      const auto response = agent.Read(user, oid);
      if (response) return response->reply;
      break;
    }
  }
  if (!reply) {
    ADD_FAILURE() << "no answer to " << oid << " in " << VersionName(version);
    return {};
  }
  return ber::DecodeReply(*reply, oid);
}

// The authPriv SHA-1 and AES-128 user shared by the UPS-MIB tests.
Credentials ShaAesUser() {
  return V3User("shaaes", SecurityLevel::kAuthPriv, AuthProtocol::kSha1, PrivProtocol::kAes128);
}

// Each object with RFC 1628's type and, on the mains, a value in its units
// that a 1500 VA unit at 35 % load (drifting from 10 % to 85 %) gives.
TEST(SimulatedUpsMib, EachObjectHasItsTypeAndAPlausibleValueInEveryVersion) {
  struct Expected {
    UpsMibId id;
    std::uint8_t type;
    std::int64_t low;
    std::int64_t high;
    const char* text;  // for a string; nullptr for a number
  };
  using ber::tag::kGauge32;
  using ber::tag::kInteger;
  using ber::tag::kOctetString;
  // A string must match exactly; a number must lie within [low, high] inclusive, and equal bounds
  // pin a fixed value. MinutesRemaining at 25 to 240 matches the APC kind's 25 minutes to four
  // hours.
  const Expected expected[] = {
      {UpsMibId::Manufacturer, kOctetString, 0, 0, "upsprobe"},
      {UpsMibId::Model, kOctetString, 0, 0, kSimulatedModel},
      {UpsMibId::Name, kOctetString, 0, 0, "ups-lab"},
      {UpsMibId::BatteryStatus, kInteger, 2, 2, nullptr},     // batteryNormal
      {UpsMibId::SecondsOnBattery, kInteger, 0, 0, nullptr},  // on the mains
      {UpsMibId::MinutesRemaining, kInteger, 25, 4 * 60, nullptr},
      {UpsMibId::ChargeRemaining, kInteger, 100, 100, nullptr},
      {UpsMibId::BatteryTemperature, kInteger, 15, 40, nullptr},
      {UpsMibId::InputNumLines, kInteger, 1, 1, nullptr},
      {UpsMibId::InputFrequency, kInteger, 495, 505, nullptr},  // tenths of a hertz
      {UpsMibId::InputVoltage, kInteger, 220, 240, nullptr},
      {UpsMibId::OutputSource, kInteger, 3, 3, nullptr},  // normal
      {UpsMibId::OutputNumLines, kInteger, 1, 1, nullptr},
      {UpsMibId::OutputVoltage, kInteger, 220, 240, nullptr},
      {UpsMibId::OutputCurrent, kInteger, 6, 56, nullptr},  // tenths of an ampere
      {UpsMibId::OutputPercentLoad, kInteger, 10, 85, nullptr},
      {UpsMibId::AlarmsPresent, kGauge32, 0, 0, nullptr},
  };
  // The table must cover every UPS-MIB object, so adding an object without an expectation fails
  // here.
  ASSERT_EQ(std::size(expected), kUpsMibObjects.size());
  const auto user = ShaAesUser();
  V3Ups agent(user, 1, {Mib::kUpsMib, 1});
  // Twenty rounds across three versions give the drift room to move values about.
  for (int round = 0; round < 20; ++round) {
    for (const Version version : kVersions) {
      for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(UpsMibObject(e.id).name) + " in " + VersionName(version));
        const ber::Reply reply = Ask(agent, user, version, Instance(e.id));
        ASSERT_EQ(reply.errorStatus, 0);
        ASSERT_EQ(reply.exception, 0);
        EXPECT_EQ(reply.type, e.type);
        ASSERT_TRUE(reply.value);
        if (e.text != nullptr) {
          EXPECT_EQ(*reply.value, e.text);
          continue;
        }
        const std::int64_t number = std::stoll(*reply.value);
        EXPECT_GE(number, e.low);
        EXPECT_LE(number, e.high);
      }
    }
  }
}

// Three lines: three instances of each column, the load shared a little
// unevenly among the phases; a fourth line is another instance of the
// column, not another object.
TEST(SimulatedUpsMib, ThreeLinesAnswerThreeOfEachColumn) {
  const auto user = ShaAesUser();
  V3Ups agent(user, 1, {Mib::kUpsMib, 3});
  for (const UpsMibId id : {UpsMibId::InputNumLines, UpsMibId::OutputNumLines}) {
    // Both line counts must read 3.
    EXPECT_EQ(Ask(agent, user, Version::kV2c, Instance(id)).value, "3") << UpsMibObject(id).name;
  }
  std::vector<std::string> loadOids;
  std::vector<std::string> currentOids;
  for (unsigned line = 1; line <= 3; ++line) {
    loadOids.push_back(Instance(UpsMibId::OutputPercentLoad, line));
    currentOids.push_back(Instance(UpsMibId::OutputCurrent, line));
  }
  for (const UpsMibRow& row : kUpsMibObjects) {
    if (row.table == LineTable::kNone) continue;
    for (const Version version : kVersions) {
      SCOPED_TRACE(std::string(row.name) + " in " + VersionName(version));
      for (unsigned line = 1; line <= 3; ++line) {
        const ber::Reply reply = Ask(agent, user, version, Instance(row.id, line));
        EXPECT_EQ(reply.type, ber::tag::kInteger) << "line " << line;
        EXPECT_GT(std::stoll(reply.value.value_or("0")), 0) << "line " << line;
      }
      const ber::Reply fourth = Ask(agent, user, version, Instance(row.id, 4));
      // SNMPv1 reports noSuchName; SNMPv2c and SNMPv3 give a noSuchInstance exception with
      // error-status zero.
      if (version == Version::kV1) {
        EXPECT_EQ(fourth.errorStatus, ber::error_status::kNoSuchName);
      } else {
        EXPECT_EQ(fourth.errorStatus, 0);
        EXPECT_EQ(fourth.exception, ber::tag::kNoSuchInstance);
      }
    }
  }
  // The phases in one request, so that they share one moment's load.
  const auto answer = agent.ups().Handle(V2cRequest(
      ber::tag::kGetRequest,
      {loadOids[0], loadOids[1], loadOids[2], currentOids[0], currentOids[1], currentOids[2]}));
  ASSERT_TRUE(answer.reply);
  const auto pdu = PduOfReply(*answer.reply);
  ASSERT_TRUE(pdu && pdu->bindings.size() == 6);
  std::vector<std::int64_t> numbers;
  for (const auto& binding : pdu->bindings) {
    numbers.push_back(
        std::stoll(ber::ValueText(binding.value.type, binding.value.contents).value_or("-1")));
  }
  const std::vector<std::int64_t> loads(numbers.begin(), numbers.begin() + 3);
  const std::vector<std::int64_t> currents(numbers.begin() + 3, numbers.end());
  // The three phases' loads must not all be equal.
  EXPECT_FALSE(loads[0] == loads[1] && loads[1] == loads[2]) << "every phase alike";
  const auto [fewest, most] = std::minmax_element(loads.begin(), loads.end());
  // The spread must be at most a fifth of the largest load: with 30 at the top, loads down to 24
  // pass.
  EXPECT_LE(*most - *fewest, *most / 5) << "phases far apart";
  // A phase carries a third of the current one line would: at most a
  // third of 6.5 A.
  for (const std::int64_t current : currents) {
    EXPECT_GT(current, 0);
    // 6.5 A divided by three is about 2.17 A, so 23 tenths of an ampere leaves room for the uneven
    // share.
    EXPECT_LE(current, 23);
  }
  // One line: its second is no more there than a fourth of three.
  V3Ups single(user, 1, {Mib::kUpsMib, 1});
  EXPECT_EQ(Ask(single, user, Version::kV2c, Instance(UpsMibId::InputVoltage, 2)).exception,
            ber::tag::kNoSuchInstance);
}

// What a UPS-MIB UPS says of its power now, each object's value as a
// number, in one v2c GetRequest: the scalars and every line's instances.
std::map<std::string, std::int64_t> UpsMibNumbers(SimulatedUps& ups, unsigned lines) {
  // Leaves out manufacturer, model and name because Numbers parses every value as a number.
  // Scalars give one OID each and columns one per line, all sent in one request.
  std::vector<std::string> oids;
  for (const UpsMibRow& row : kUpsMibObjects) {
    if (row.id == UpsMibId::Manufacturer || row.id == UpsMibId::Model || row.id == UpsMibId::Name) {
      continue;
    }
    for (unsigned line = 1; line <= (row.table == LineTable::kNone ? 1 : lines); ++line) {
      oids.push_back(Instance(row.id, line));
    }
  }
  return Numbers(ups, oids);
}

// The outage of SimulatedUpsPower.AnOutageStepByStep, from 100 s to 300 s
// with 300 s of run time, in the UPS-MIB's objects and units on three lines.
TEST(SimulatedUpsMib, AnOutageStepByStep) {
  using std::chrono::milliseconds;
  struct Step {
    milliseconds at;
    std::int64_t source;
    std::int64_t batteryStatus;
    std::int64_t secondsOnBattery;
    std::int64_t minutesRemaining;
    std::int64_t charge;
    std::int64_t alarms;
  };
  // Minutes truncate the run time: 300 s is 5, 249.5 s is 4 and 119 s is 1; seconds on battery
  // truncate likewise, to 50 at 150.5 s. Source 3 is the mains and 5 the battery; battery status 2
  // is normal and 3 low; one alarm is present while on battery.
  const Step steps[] = {
      {milliseconds(0), 3, 2, 0, 5, 100, 0},        {milliseconds(99'990), 3, 2, 0, 5, 100, 0},
      {milliseconds(100'000), 5, 2, 0, 5, 100, 1},  {milliseconds(150'500), 5, 2, 50, 4, 83, 1},
      {milliseconds(281'000), 5, 3, 181, 1, 40, 1}, {milliseconds(299'990), 5, 3, 199, 1, 33, 1},
      {milliseconds(300'000), 3, 3, 0, 1, 33, 0},   {milliseconds(700'000), 3, 2, 0, 5, 100, 0},
  };
  SteppedClock clock;
  PowerSetup power;
  power.outage = Outage{std::chrono::seconds(100), std::chrono::seconds(200)};
  power.fullRunTime = std::chrono::seconds(300);
  // The same outage and power as the APC step test, served as the UPS-MIB kind with three lines.
  SimulatedUps ups(5, "ups-lab", clock.Access(), {}, power, {Mib::kUpsMib, 3});
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.at.count()) + " ms after the start");
    clock.Set(step.at);
    auto said = UpsMibNumbers(ups, 3);
    EXPECT_EQ(said[Instance(UpsMibId::OutputSource)], step.source);
    EXPECT_EQ(said[Instance(UpsMibId::BatteryStatus)], step.batteryStatus);
    EXPECT_EQ(said[Instance(UpsMibId::SecondsOnBattery)], step.secondsOnBattery);
    EXPECT_EQ(said[Instance(UpsMibId::MinutesRemaining)], step.minutesRemaining);
    EXPECT_EQ(said[Instance(UpsMibId::ChargeRemaining)], step.charge);
    EXPECT_EQ(said[Instance(UpsMibId::AlarmsPresent)], step.alarms);
    // Output source 3 marks the mains.
    const bool mains = step.source == 3;
    for (unsigned line = 1; line <= 3; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      EXPECT_EQ(said[Instance(UpsMibId::InputVoltage, line)] > 200, mains);
      // Frequency is in tenths of a hertz, hence the threshold of 450.
      EXPECT_EQ(said[Instance(UpsMibId::InputFrequency, line)] > 450, mains);
      EXPECT_EQ(said[Instance(UpsMibId::InputVoltage, line)] == 0, !mains);
      EXPECT_EQ(said[Instance(UpsMibId::InputFrequency, line)] == 0, !mains);
      // The output goes on from the battery.
      EXPECT_GT(said[Instance(UpsMibId::OutputVoltage, line)], 200);
    }
  }
}

// A walk of the three-line UPS-MIB kind, in OID order arc by arc as
// numbers: each column's lines in turn, a line's .10 after its .9.
TEST(SimulatedUpsMib, AWalkGoesInNumericOidOrder) {
  std::vector<std::string> expected = {kSysObjectId, Reading(ReadingId::SysName).oid};
  for (const UpsMibRow& row : kUpsMibObjects) {
    for (unsigned line = 1; line <= (row.table == LineTable::kNone ? 1 : 3); ++line) {
      expected.push_back(Instance(row.id, line));
    }
  }
  SimulatedUps ups(3, "ups-lab", nullptr, {}, {}, {Mib::kUpsMib, 3});
  std::vector<std::string> walked;
  std::string from = "1.3.6.1";
  // The 60-step cap only stops a walk that never ended.
  for (int step = 0; step < 60; ++step) {
    const auto answer = ups.Handle(ber::EncodeGetNextRequest(from, kCommunity));
    ASSERT_TRUE(answer.reply);
    const Said said = Read(*answer.reply);
    if (said.errorStatus != 0) break;
    walked.push_back(from = said.name);
  }
  EXPECT_EQ(walked, expected);

  struct Case {
    std::string from;
    std::string next;  // "": past the last
  };
  // Each case is a v2c GetNext starting from an OID that is not itself an instance the UPS serves.
  const Case cases[] = {
      // .2.10 is after .2.7.0, the battery's temperature, not before it.
      {"1.3.6.1.2.1.33.1.2.10", Instance(UpsMibId::InputNumLines)},
      // A line .10 is after the column's .3, before the next column.
      {Instance(UpsMibId::InputFrequency, 10), Instance(UpsMibId::InputVoltage, 1)},
      {Instance(UpsMibId::InputFrequency, 2), Instance(UpsMibId::InputFrequency, 3)},
      {"1.3.6.1.2.1.33.1.4.4.1.3", Instance(UpsMibId::OutputCurrent, 1)},
      {Instance(UpsMibId::AlarmsPresent), ""},
  };
  for (const Case& c : cases) {
    const auto answer = ups.Handle(V2cRequest(ber::tag::kGetNextRequest, {c.from}));
    ASSERT_TRUE(answer.reply) << c.from;
    const auto pdu = PduOfReply(*answer.reply);
    ASSERT_TRUE(pdu && pdu->bindings.size() == 1) << c.from;
    // An empty next means the walk is past the last object, answered with endOfMibView.
    if (c.next.empty()) {
      EXPECT_EQ(pdu->bindings[0].value.type, ber::tag::kEndOfMibView) << c.from;
    } else {
      EXPECT_EQ(pdu->bindings[0].oid, c.next) << "after " << c.from;
    }
  }
}

// Each kind answers its own objects and not the other's: noSuchName in
// SNMPv1, noSuchObject in SNMPv2c and v3; sysName both.
TEST(SimulatedUpsMib, EachKindLacksTheOthersObjects) {
  // The OIDs one kind lacks: each UPS-MIB object's first instance, and every APC object except
  // sysName, which both kinds serve.
  std::vector<std::string> upsMibOids;
  for (const UpsMibRow& row : kUpsMibObjects) upsMibOids.push_back(Instance(row.id));
  std::vector<std::string> apcOids;
  for (const ReadingRow& row : kObjects) {
    if (row.id != ReadingId::SysName) apcOids.push_back(row.oid);
  }
  struct Case {
    const char* kind;
    UpsKind served;
    // Refers to the two vectors above, which outlive the cases.
    const std::vector<std::string>& lacked;
  };
  const Case cases[] = {
      {"apc", {Mib::kApc, 1}, upsMibOids},
      {"ups-mib", {Mib::kUpsMib, 1}, apcOids},
      {"ups-mib, 3 lines", {Mib::kUpsMib, 3}, apcOids},
  };
  const auto user = ShaAesUser();
  for (const Case& c : cases) {
    V3Ups agent(user, 1, c.served);
    for (const Version version : kVersions) {
      SCOPED_TRACE(std::string(c.kind) + " in " + VersionName(version));
      EXPECT_EQ(Ask(agent, user, version, Reading(ReadingId::SysName).oid).value, "ups-lab");
      for (const std::string& oid : c.lacked) {
        const ber::Reply reply = Ask(agent, user, version, oid);
        // SNMPv1 signals a missing object with an error-status; later versions use a per-binding
        // exception.
        if (version == Version::kV1) {
          EXPECT_EQ(reply.errorStatus, ber::error_status::kNoSuchName) << oid;
        } else {
          EXPECT_EQ(reply.exception, ber::tag::kNoSuchObject) << oid;
        }
      }
    }
  }
}

// sysObjectID says which kind answers: under APC's enterprise for APC's
// objects, elsewhere for the UPS-MIB's. A reader that does not know asks it
// with APC's objects in one round trip, and learns it whichever answers.
TEST(SimulatedUpsMib, SysObjectIdSaysTheKind) {
  // The prefix includes the dot, so an enterprise number that merely starts with the same digits
  // does not count.
  const std::string apcPrefix = std::string(kApcEnterprise) + ".";
  // sysObjectID first, then APC's objects, as asked by a reader that does not yet know the kind.
  std::vector<std::string> asked = {kSysObjectId};
  for (const ReadingRow& row : kObjects) asked.push_back(row.oid);
  struct Case {
    const char* kind;
    UpsKind served;
    bool underApc;
    std::uint8_t apcObjects;  // the type APC's readings come back with
  };
  const Case cases[] = {
      {"apc", {Mib::kApc, 1}, true, ber::tag::kGauge32},
      {"ups-mib", {Mib::kUpsMib, 1}, false, ber::tag::kNoSuchObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SimulatedUps ups(1, "ups-lab", nullptr, {}, {}, c.served);
    const auto answer = ups.Handle(V2cRequest(ber::tag::kGetRequest, asked));
    ASSERT_TRUE(answer.reply) << answer.log;
    const auto pdu = PduOfReply(*answer.reply);
    ASSERT_TRUE(pdu && pdu->bindings.size() == asked.size());
    EXPECT_EQ(pdu->errorStatus, 0);
    const auto& sysObjectId = pdu->bindings[0].value;
    ASSERT_EQ(sysObjectId.type, ber::tag::kObjectIdentifier);
    const std::string said = ber::ValueText(sysObjectId.type, sysObjectId.contents).value_or("");
    EXPECT_EQ(said.starts_with(apcPrefix), c.underApc) << said;
    EXPECT_EQ(said, SimulatedSysObjectId(c.served.mib));
    EXPECT_EQ(pdu->bindings[1].value.type, ber::tag::kOctetString) << "sysName";
    // Bindings are offset by one for sysObjectID. OutputLoad, indexed by its id, comes back as a
    // Gauge32 from APC and as noSuchObject from UPS-MIB.
    EXPECT_EQ(pdu->bindings[1 + static_cast<std::size_t>(ReadingId::OutputLoad)].value.type,
              c.apcObjects);
  }
}

// A fleet's UPSes are all of its kind, each with its own name, and lose
// their mains as the fleet says.
TEST(SimulatedUpsMib, AFleetOfThem) {
  // Four addresses, with an outage from the start lasting 60 s.
  const Ipv4Range range{0x7F140000, 4};
  SteppedClock clock;
  PowerSetup power;
  power.outage = Outage{std::chrono::seconds(0), std::chrono::seconds(60)};
  // An outage count of 2 takes the mains from offsets 1 and 3, following the K-1, 2K-1 rule, and
  // every UPS is of the three-line UPS-MIB kind.
  SimulatedFleet fleet(range, 1, 0, 1024, clock.Access(), power, 2, {Mib::kUpsMib, 3});
  clock.Set(std::chrono::seconds(30));
  for (std::uint32_t offset = 0; offset < range.size; ++offset) {
    const std::uint32_t address = range.first + offset;
    const auto ask = [&](const std::string& oid) {
      const auto answer = fleet.Handle(address, ber::EncodeGetRequest(oid, kCommunity));
      return answer.reply ? ber::DecodeReplyValue(*answer.reply, oid).value_or("") : "";
    };
    EXPECT_EQ(ask(kSysObjectId), SimulatedSysObjectId(Mib::kUpsMib));
    EXPECT_EQ(ask(Instance(UpsMibId::Name)), SimulatedFleet::NameOf(address));
    EXPECT_EQ(ask(Instance(UpsMibId::OutputNumLines)), "3");
    // At 30 s into the outage, a UPS with an outage reports 30 seconds on battery and the others
    // report 0.
    EXPECT_EQ(ask(Instance(UpsMibId::SecondsOnBattery)), fleet.HasOutage(address) ? "30" : "0");
  }
}

}  // namespace
}  // namespace upsprobe
