// The simulated UPS in-process: plausible values that drift, the same
// values for the same seed, walks in OID order, log lines that stay short
// and plain, refusal of anything malformed; and the fleet of them.
#include "sim/simulated_ups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "probe/probe.h"
#include "sim/fleet.h"

namespace upsprobe {
namespace {

TEST(SimulatedUps, AnswersTheNineObjectsWithinPlausibleRanges) {
  SimulatedUps ups(7);
  for (int round = 0; round < 200; ++round) {
    for (const auto& row : kReadings) {
      const auto answer = ups.Handle(ber::EncodeGetRequest(row.oid, kCommunity));
      ASSERT_TRUE(answer.reply) << row.oid;
      const auto value = ber::DecodeReplyValue(*answer.reply, row.oid);
      ASSERT_TRUE(value && !value->empty()) << row.oid;
      if (row.oid == kReadings[0].oid) continue;
      const long number = std::stol(*value);
      const std::string_view label = row.label;
      if (label == "Output Load=") {
        EXPECT_TRUE(number >= 10 && number <= 85) << number;
      } else if (label == "UPS Temp=") {
        EXPECT_TRUE(number >= 15 && number <= 40) << number;
      } else if (label == "Runtime=") {
        EXPECT_TRUE(number >= 100 * 60 * 25 && number <= 100 * 60 * 60 * 4) << number;
      }
    }
  }
}

TEST(SimulatedUps, SameSeedSameValues) {
  SimulatedUps a(42);
  SimulatedUps b(42);
  const auto request = ber::EncodeGetRequest(kReadings.back().oid, kCommunity);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.Handle(request).reply, b.Handle(request).reply);
}

TEST(SimulatedUps, RefusesWhatIsNotAWellFormedV1GetRequest) {
  SimulatedUps ups(1);
  const auto valid = ber::EncodeGetRequest("1.3.6.1.2.1.1.5.0", kCommunity);
  for (std::size_t size = 0; size < valid.size(); ++size) {
    const auto answer = ups.Handle({valid.data(), size});
    EXPECT_FALSE(answer.reply) << "cut to " << size;
    EXPECT_NE(answer.log.find("refused"), std::string::npos);
  }
  auto v2c = valid;
  v2c[4] = 1;  // the version
  EXPECT_FALSE(ups.Handle(v2c).reply);
  for (const std::uint8_t pduType : {ber::tag::kGetResponse, std::uint8_t{0xA3} /* Set */}) {
    auto other = valid;
    other[13] = pduType;
    EXPECT_FALSE(ups.Handle(other).reply) << int{pduType};
  }
  EXPECT_FALSE(ups.Handle(ber::EncodeGetRequest("1.3.6.1.2.1.1.5.0", "public")).reply);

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
  std::int64_t errorStatus = 0;
  std::int64_t errorIndex = 0;
};
Said Read(const ber::Bytes& reply) {
  const auto bindings = ber::DecodeRequest(reply);  // any PDU's binding names
  if (!bindings || bindings->pduType != ber::tag::kGetResponse || bindings->oids.empty()) {
    ADD_FAILURE() << "not a GetResponse with a binding";
    return {};
  }
  const auto decoded = ber::DecodeReply(reply, bindings->oids[0]);
  return {bindings->oids[0], decoded.value.value_or(""), decoded.errorStatus, decoded.errorIndex};
}

TEST(SimulatedUps, GetNextAnswersTheObjectThatFollowsInOidOrder) {
  const auto oid = [](ReadingId id) { return std::string(Reading(id).oid); };
  struct Case {
    std::string from;
    std::optional<ReadingId> next;  // nothing: the end of the walk
  };
  const std::vector<Case> cases = {
      {"1.3.6.1", ReadingId::SysName},
      {"0", ReadingId::SysName},
      {"1.3.6.1.2.1.1.5", ReadingId::SysName},  // a prefix of it
      {oid(ReadingId::SysName), ReadingId::BatteryCapacity},
      {oid(ReadingId::BatteryCapacity), ReadingId::BatteryTemperature},
      // Arcs are numbers: .2.2.10 comes after .2.2.3.0 and before .3.
      {"1.3.6.1.4.1.318.1.1.1.2.2.10", ReadingId::InputVoltage},
      {oid(ReadingId::InputVoltage), ReadingId::InputFrequency},
      {oid(ReadingId::InputFrequency), ReadingId::OutputVoltage},
      {oid(ReadingId::OutputLoad), ReadingId::OutputCurrent},
      {oid(ReadingId::OutputCurrent), std::nullopt},
      {"1.3.6.1.4.1.318.2", std::nullopt},
      {"2.5", std::nullopt},
  };
  SimulatedUps ups(3);
  for (const Case& c : cases) {
    const auto answer = ups.Handle(ber::EncodeGetNextRequest(c.from, kCommunity, 9));
    ASSERT_TRUE(answer.reply) << c.from;
    const Said said = Read(*answer.reply);
    if (c.next) {
      EXPECT_EQ(said.name, oid(*c.next)) << "after " << c.from;
      EXPECT_EQ(said.errorStatus, 0) << c.from;
      EXPECT_FALSE(said.value.empty()) << c.from;
    } else {
      // SNMPv1 ends a walk with noSuchName naming the binding asked.
      EXPECT_EQ(said.errorStatus, ber::error_status::kNoSuchName) << c.from;
      EXPECT_EQ(said.errorIndex, 1) << c.from;
      EXPECT_EQ(said.name, c.from);
    }
    EXPECT_EQ(ber::DecodeReply(*answer.reply, said.name).requestId, 9);
  }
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
    ASSERT_TRUE(ber::CompareOids(from, said.name) < 0) << said.name << " does not follow " << from;
    walked.push_back(from = said.name);
  }
  ASSERT_EQ(walked.size(), kReadings.size());
  for (const ReadingRow& row : kReadings) {
    EXPECT_EQ(std::count(walked.begin(), walked.end(), row.oid), 1) << row.oid;
  }
}

TEST(LogText, EscapesControlCharactersAndCutsLongText) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string shown;
  };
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

TEST(SimulatedUps, LogLinesStayShortWhateverIsAsked) {
  std::string huge = "1.3";
  for (int arc = 0; arc < 65000; ++arc) huge += ".1";
  std::vector<ber::Bytes> requests = {ber::EncodeGetRequest(huge, kCommunity),
                                      ber::EncodeGetNextRequest(huge, kCommunity),
                                      ber::EncodeGetRequest(huge, "public")};
  // Many bindings in one request: a response's layout with the PDU type,
  // which follows the community, made a GetRequest's.
  std::vector<ber::Binding> bindings(3000, {kReadings[0].oid, ber::Value::Null()});
  auto many = ber::EncodeGetResponse(kCommunity, 1, 0, 0, bindings);
  const std::string_view community = kCommunity;
  const auto pduType = std::search(many.begin(), many.end(), community.begin(), community.end()) +
                       static_cast<std::ptrdiff_t>(community.size());
  ASSERT_EQ(*pduType, ber::tag::kGetResponse);
  *pduType = ber::tag::kGetRequest;
  requests.push_back(many);
  SimulatedUps ups(1);
  for (const auto& request : requests) {
    const auto answer = ups.Handle(request);
    EXPECT_LE(answer.log.size(), kLogLineLimit) << answer.log.substr(0, 80);
    EXPECT_GT(answer.log.size(), 20u);
    EXPECT_TRUE(std::none_of(answer.log.begin(), answer.log.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
  }
}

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
           {"127.020.0.0/22", 0, 0},
           {"127.20.0.0/22 ", 0, 0},
           {"127.20.0.0/+22", 0, 0},
           {"", 0, 0},
       }) {
    std::string why;
    const auto range = ParseFleetRange(c.text, &why);
    if (c.first == 0) {
      EXPECT_FALSE(range) << c.text;
      EXPECT_FALSE(why.empty()) << c.text;
    } else {
      ASSERT_TRUE(range) << c.text << ": " << why;
      EXPECT_EQ(range->first, c.first) << c.text;
      EXPECT_EQ(range->size, c.size) << c.text;
    }
  }
}

std::optional<std::string> SysNameAt(SimulatedFleet& fleet, std::uint32_t address) {
  const auto answer = fleet.Handle(address, ber::EncodeGetRequest(kReadings[0].oid, kCommunity));
  if (!answer.reply) return std::nullopt;
  return ber::DecodeReplyValue(*answer.reply, kReadings[0].oid);
}

TEST(SimulatedFleet, EachAddressOfTheRangeIsAUpsOfItsOwn) {
  SimulatedFleet fleet(*ParseFleetRange("127.20.0.0/22", nullptr), 1);
  EXPECT_EQ(SysNameAt(fleet, 0x7F140000), "ups-127-20-0-0");
  EXPECT_EQ(SysNameAt(fleet, 0x7F140005), "ups-127-20-0-5");
  EXPECT_EQ(SysNameAt(fleet, 0x7F1403FF), "ups-127-20-3-255");
  for (const std::uint32_t outside : {0x7F13FFFFu, 0x7F140400u, 0x7F000001u, 0u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(SysNameAt(fleet, outside)) << std::hex << outside;
  }
  EXPECT_EQ(fleet.liveUpses(), 3u);
}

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
      EXPECT_EQ(answered, fleet.Answers(range.first + offset));
      if (!answered) silent.push_back(offset);
    }
    EXPECT_EQ(silent, c.silentOffsets) << "every " << c.every;
  }
}

// The run time, load and temperature one address shows over a few requests.
std::vector<std::optional<std::string>> Drift(SimulatedFleet& fleet, std::uint32_t address) {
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

TEST(SimulatedFleet, DriftIsSeededByTheAddress) {
  const Ipv4Range range{0x7F140000, 1024};
  SimulatedFleet fleet(range, 7);
  SimulatedFleet again(range, 7);
  const auto first = Drift(fleet, 0x7F140001);
  EXPECT_EQ(Drift(again, 0x7F140001), first) << "the same address drifts the same way";
  EXPECT_NE(Drift(fleet, 0x7F140002), first);
  EXPECT_NE(Drift(again, 0x7F140002), Drift(again, 0x7F140003));
  SimulatedFleet otherSeed(range, 8);
  EXPECT_NE(Drift(otherSeed, 0x7F140001), first);
}

TEST(SimulatedFleet, KeepsABoundedNumberOfUpses) {
  const Ipv4Range range{0x7F140000, 65536};
  SimulatedFleet fleet(range, 7, 0, 8);
  const auto fresh = Drift(fleet, range.first);
  for (std::uint32_t offset = 1; offset < 1000; ++offset) {
    ASSERT_TRUE(SysNameAt(fleet, range.first + offset));
    ASSERT_LE(fleet.liveUpses(), 8u);
  }
  // One that made way starts afresh from its seed.
  EXPECT_EQ(Drift(fleet, range.first), fresh);
  // One in use stays: it goes on drifting instead of starting again.
  const auto kept = Drift(fleet, range.first + 1);
  EXPECT_NE(Drift(fleet, range.first + 1), kept);
}

}  // namespace
}  // namespace upsprobe
