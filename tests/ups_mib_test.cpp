// Readings of UPSes that speak the standard UPS-MIB: which MIB a UPS is
// read through, how its numbers become base units (and which are left
// out), which lines it has, and its state in every output.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "readout/readout.h"
#include "snmp/ber.h"
#include "ups/ups_mib.h"

namespace upsprobe {
namespace {

using Json = nlohmann::json;

QueryResult Answer(std::string text, std::uint8_t type = ber::tag::kInteger) {
  QueryResult result;
  result.value = std::move(text);
  result.type = type;
  return result;
}

QueryResult Lacking() {
  QueryResult result;
  result.error = QueryError::kNoSuchObject;
  return result;
}

std::string Line(UpsMibId id, unsigned line) {
  return std::string(UpsMibObject(id).oid) + "." + std::to_string(line);
}

// The answers `agent` gives to the OIDs asked, each missing one lacking.
std::vector<QueryResult> AnswersTo(const std::vector<std::string>& oids,
                                   const std::map<std::string, QueryResult>& agent) {
  std::vector<QueryResult> results;
  for (const std::string& oid : oids) {
    const auto found = agent.find(oid);
    results.push_back(found != agent.end() ? found->second : Lacking());
  }
  return results;
}

// A reading of `agent` as the reader makes it: a first round, then a
// second when the first asks for one.
HostReading ReadAgent(const std::map<std::string, QueryResult>& agent, Mib mib = Mib::kAuto) {
  HostAnswers answers;
  answers.results = AnswersTo(FirstRoundOids(mib), agent);
  const auto next = NextRoundOids(mib, answers.results);
  const auto second = AnswersTo(next, agent);
  answers.results.insert(answers.results.end(), second.begin(), second.end());
  return ReadingOf("ups", mib, answers);
}

// A one-line UPS-MIB card on line, as the recorded Eaton card answers.
std::map<std::string, QueryResult> OneLineCard() {
  return {
      {kSysObjectId, Answer("1.3.6.1.4.1.705.1", ber::tag::kObjectIdentifier)},
      {Reading(ReadingId::SysName).oid, Answer("eaton", ber::tag::kOctetString)},
      {UpsMibObject(UpsMibId::Manufacturer).oid, Answer("EATON", ber::tag::kOctetString)},
      {UpsMibObject(UpsMibId::BatteryStatus).oid, Answer("2")},
      {UpsMibObject(UpsMibId::SecondsOnBattery).oid, Answer("0")},
      {UpsMibObject(UpsMibId::MinutesRemaining).oid, Answer("24")},
      {UpsMibObject(UpsMibId::ChargeRemaining).oid, Answer("100")},
      {UpsMibObject(UpsMibId::BatteryTemperature).oid, Answer("0")},
      {Line(UpsMibId::InputFrequency, 1), Answer("501")},
      {Line(UpsMibId::InputVoltage, 1), Answer("237")},
      {UpsMibObject(UpsMibId::OutputSource).oid, Answer("3")},
      {Line(UpsMibId::OutputVoltage, 1), Answer("230")},
      {Line(UpsMibId::OutputCurrent, 1), Answer("16")},
      {Line(UpsMibId::OutputPercentLoad, 1), Answer("35")},
  };
}

struct MeasureCase {
  const char* what;
  UpsMibId object;
  QueryResult answer;
  const char* readout;  // in the read-out's unit; nullptr: left out
  QueryError leftOut = QueryError::kNone;
};

// Each number as the MIB means it, a card's known ways with it, and what
// no UPS means left out with its reason.
TEST(UpsMibNumbers, BecomeBaseUnitsOrAreLeftOutWithAReason) {
  const MeasureCase cases[] = {
      {"frequency in tenths", UpsMibId::InputFrequency, Answer("499"), "49.9"},
      {"frequency in whole hertz", UpsMibId::InputFrequency, Answer("50"), "50"},
      {"no input frequency in a power cut", UpsMibId::InputFrequency, Answer("0"), "0"},
      {"voltage", UpsMibId::InputVoltage, Answer("237"), "237"},
      {"voltage in tenths", UpsMibId::OutputVoltage, Answer("2305"), "230.5"},
      {"100 V in tenths", UpsMibId::OutputVoltage, Answer("1000"), "100"},
      {"no voltage of 1000 V", UpsMibId::OutputVoltage, Answer("10000"), nullptr,
       QueryError::kImplausible},
      {"current in tenths", UpsMibId::OutputCurrent, Answer("16"), "1.6"},
      {"no current below zero", UpsMibId::OutputCurrent, Answer("-1"), nullptr,
       QueryError::kImplausible},
      {"load as a Gauge32", UpsMibId::OutputPercentLoad, Answer("35", ber::tag::kGauge32), "35"},
      {"load as a Counter32", UpsMibId::OutputPercentLoad, Answer("35", ber::tag::kCounter32),
       "35"},
      {"charge", UpsMibId::ChargeRemaining, Answer("29"), "29"},
      {"no charge above full", UpsMibId::ChargeRemaining, Answer("101"), nullptr,
       QueryError::kImplausible},
      {"minutes are seconds", UpsMibId::MinutesRemaining, Answer("338"), "20280"},
      {"no run time below zero", UpsMibId::MinutesRemaining, Answer("-5"), nullptr,
       QueryError::kImplausible},
      {"a frost", UpsMibId::BatteryTemperature, Answer("-10"), "-10"},
      {"no sensor said as absolute zero", UpsMibId::BatteryTemperature, Answer("-273"), nullptr,
       QueryError::kImplausible},
      {"a number past any scale", UpsMibId::InputVoltage, Answer("9223372036854775807"), nullptr,
       QueryError::kImplausible},
      {"NULL for a missing phase", UpsMibId::InputVoltage, Answer("", ber::tag::kNull), nullptr,
       QueryError::kNullValue},
      {"text where a number belongs", UpsMibId::InputVoltage, Answer("230", ber::tag::kOctetString),
       nullptr, QueryError::kNotANumber},
      {"no such object", UpsMibId::InputVoltage, Lacking(), nullptr, QueryError::kNoSuchObject},
  };
  for (const MeasureCase& c : cases) {
    const UpsMibRow& row = UpsMibObject(c.object);
    Sample sample;
    sample.asked = true;
    sample.quantity = row.quantity;
    sample.object = row.name;
    sample.result = c.answer;
    sample.multiplier = row.multiplier;
    sample.divisor = row.divisor;
    const Measured measured = Measure(sample);
    if (c.readout == nullptr) {
      EXPECT_FALSE(measured.amount) << c.what;
      EXPECT_EQ(measured.leftOut, c.leftOut) << c.what;
    } else {
      ASSERT_TRUE(measured.amount) << c.what;
      EXPECT_EQ(ReadoutText(*row.quantity, *measured.amount), c.readout) << c.what;
    }
  }
}

// A UPS is read through APC's objects in one round when it is an APC card
// by its sysObjectID or its answers; any other that answers gets a second
// round of the UPS-MIB's objects; a silent one none.
TEST(FindingTheMib, OneRoundForApcTwoForOthersNoneMoreForSilence) {
  const std::vector<std::string> first = FirstRoundOids(Mib::kAuto);
  ASSERT_EQ(first.size(), kObjects.size() + 1);
  const auto firstWith = [&](const std::map<std::string, QueryResult>& agent) {
    return AnswersTo(first, agent);
  };
  const auto oid = [](const char* value) { return Answer(value, ber::tag::kObjectIdentifier); };
  struct Case {
    const char* what;
    std::map<std::string, QueryResult> agent;
    bool secondRound;
  };
  const Case cases[] = {
      {"an APC sysObjectID", {{kSysObjectId, oid("1.3.6.1.4.1.318.1.3.27")}}, false},
      {"APC's objects under another sysObjectID",
       {{kSysObjectId, oid("1.3.6.1.4.1.8072.3.2.10")},
        {Reading(ReadingId::RunTimeRemaining).oid, Answer("100", ber::tag::kTimeTicks)}},
       false},
      {"another maker's card", {{kSysObjectId, oid("1.3.6.1.4.1.705.1")}}, true},
      {"an enterprise that only begins like APC's",
       {{kSysObjectId, oid("1.3.6.1.4.1.3180.1")}},
       true},
      {"sysName alone",
       {{Reading(ReadingId::SysName).oid, Answer("x", ber::tag::kOctetString)}},
       true},
      {"silence", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<QueryResult> results = firstWith(c.agent);
    if (c.agent.empty()) {
      for (QueryResult& result : results) result.error = QueryError::kTimeout;
    }
    const auto next = NextRoundOids(Mib::kAuto, results);
    EXPECT_EQ(!next.empty(), c.secondRound) << c.what;
    if (!next.empty()) {
      // The UPS-MIB's objects, sysName already read.
      const std::vector<std::string> upsMib = FirstRoundOids(Mib::kUpsMib);
      EXPECT_EQ(next, std::vector<std::string>(upsMib.begin() + 1, upsMib.end())) << c.what;
    }
  }
  // Told the MIB, a reader asks no second round.
  EXPECT_TRUE(NextRoundOids(Mib::kApc, firstWith({})).empty());
  EXPECT_TRUE(NextRoundOids(Mib::kUpsMib, AnswersTo(FirstRoundOids(Mib::kUpsMib), {})).empty());
}

struct LinesCase {
  const char* what;
  std::map<std::string, QueryResult> lines;
  std::vector<unsigned> inputLines;  // those shown
  const char* inputVoltageLine;      // the read-out's line
};

// The lines a UPS has: as many as it says, else the first and each other
// with a voltage above 0; at most three.
TEST(UpsMibLines, AreTheOnesTheUpsHas) {
  const auto v = [](const char* volts) { return Answer(volts); };
  const LinesCase cases[] = {
      {"three said",
       {{UpsMibObject(UpsMibId::InputNumLines).oid, v("3")},
        {Line(UpsMibId::InputVoltage, 2), v("231")},
        {Line(UpsMibId::InputVoltage, 3), v("229")}},
       {1, 2, 3},
       "Input Voltage=237/231/229v"},
      {"three said, one NULL",
       {{UpsMibObject(UpsMibId::InputNumLines).oid, v("3")},
        {Line(UpsMibId::InputVoltage, 2), Answer("", ber::tag::kNull)},
        {Line(UpsMibId::InputVoltage, 3), v("229")}},
       {1, 2, 3},
       "Input Voltage=237//229v"},
      {"one said, more answered",
       {{UpsMibObject(UpsMibId::InputNumLines).oid, v("1")},
        {Line(UpsMibId::InputVoltage, 2), v("231")}},
       {1},
       "Input Voltage=237v"},
      {"more said than read",
       {{UpsMibObject(UpsMibId::InputNumLines).oid, v("6")},
        {Line(UpsMibId::InputVoltage, 2), v("231")},
        {Line(UpsMibId::InputVoltage, 3), v("229")}},
       {1, 2, 3},
       "Input Voltage=237/231/229v"},
      {"no line said",
       {{UpsMibObject(UpsMibId::InputNumLines).oid, v("0")},
        {Line(UpsMibId::InputVoltage, 2), v("231")}},
       {1, 2},
       "Input Voltage=237/231v"},
      {"none said, zeros after the first",
       {{Line(UpsMibId::InputVoltage, 2), v("0")}, {Line(UpsMibId::InputVoltage, 3), v("0")}},
       {1},
       "Input Voltage=237v"},
      {"none said, NULL after the first",
       {{Line(UpsMibId::InputVoltage, 2), Answer("", ber::tag::kNull)},
        {Line(UpsMibId::InputVoltage, 3), Answer("", ber::tag::kNull)}},
       {1},
       "Input Voltage=237v"},
      {"none said, three answered",
       {{Line(UpsMibId::InputVoltage, 2), v("231")}, {Line(UpsMibId::InputVoltage, 3), v("229")}},
       {1, 2, 3},
       "Input Voltage=237/231/229v"},
  };
  for (const LinesCase& c : cases) {
    auto agent = OneLineCard();
    agent.insert(c.lines.begin(), c.lines.end());
    const HostReading reading = ReadAgent(agent);
    std::vector<unsigned> shown;
    for (const Sample* sample : reading.all(ReadingId::InputVoltage)) shown.push_back(sample->line);
    EXPECT_EQ(shown, c.inputLines) << c.what;
    EXPECT_EQ(reading.lines[3], c.inputVoltageLine) << c.what;
    // The output table is the output's own: one line.
    EXPECT_EQ(reading.all(ReadingId::OutputVoltage).size(), 1u) << c.what;
  }
}

// The read-out of a UPS-MIB card is the window's ten lines in their units,
// then its state; JSON and Prometheus say which MIB and what the UPS is.
TEST(UpsMibReading, FillsTheReadOutAndSaysWhatTheUpsIs) {
  const HostReading reading = ReadAgent(OneLineCard());
  ASSERT_EQ(reading.mib, Mib::kUpsMib);
  EXPECT_TRUE(reading.complete);
  const std::vector<std::string> expected = {
      "SysName=eaton",       "Input Freq=50.1Hz", "Input Voltage=237v",
      "Output Voltage=230v", "Output Load=35%",   "Output Current=1.6A",
      "UPS Temp=0c",         "Capacity=100%",     "Runtime=0 hour  24 min  0 sec"};
  EXPECT_EQ(std::vector<std::string>(reading.lines.begin() + 1, reading.lines.end()), expected);
  EXPECT_EQ(StateLine(StateOf(reading)), "State=on line");

  const Json json = Json::parse(FormatJson({reading}));
  EXPECT_EQ(json["mib"], "ups-mib");
  EXPECT_EQ(json["sysObjectID"], "1.3.6.1.4.1.705.1");
  EXPECT_EQ(json["manufacturer"], "EATON");
  EXPECT_FALSE(json.contains("model"));
  EXPECT_EQ(json["runtimeSeconds"], 1440);
  EXPECT_EQ(json["readings"][1]["object"], "upsInputFrequency");
  EXPECT_EQ(json["readings"][1]["line"], 1);

  const std::string prometheus = FormatPrometheus({reading});
  for (const char* sample :
       {"upsprobe_info{host=\"ups\",manufacturer=\"EATON\",mib=\"ups-mib\",sysname=\"eaton\"} 1\n",
        "upsprobe_input_frequency_hertz{host=\"ups\",line=\"1\"} 50.1\n",
        "upsprobe_output_load_ratio{host=\"ups\",line=\"1\"} 0.35\n",
        "upsprobe_battery_runtime_seconds{host=\"ups\"} 1440\n"}) {
    EXPECT_NE(prometheus.find(sample), std::string::npos) << sample << prometheus;
  }
}

// The check judges a UPS with several lines by its busiest line's load.
TEST(UpsMibReading, TheCheckJudgesTheBusiestLine) {
  auto agent = OneLineCard();
  agent[UpsMibObject(UpsMibId::OutputNumLines).oid] = Answer("3");
  agent[Line(UpsMibId::OutputPercentLoad, 2)] = Answer("95");
  agent[Line(UpsMibId::OutputPercentLoad, 3)] = Answer("12");
  const CheckResult check = Check(ReadAgent(agent), {});
  EXPECT_EQ(check.state, CheckState::kCritical) << check.line;
  EXPECT_NE(check.line.find(", load 95%"), std::string::npos) << check.line;
  EXPECT_NE(check.line.find(" load=95%;80;90;0;100"), std::string::npos) << check.line;
}

struct StateCase {
  const char* what;
  const char* source;
  const char* battery;
  const char* alarms;
  const char* stateLine;
  const char* jsonSource;
  const char* jsonBattery;
};

// RFC 1628's numbers in the one vocabulary, a number it lacks as "other"
// or "unknown" with the number kept; alarms counted.
TEST(UpsMibState, IsSaidInTheOneVocabulary) {
  const StateCase cases[] = {
      {"on battery, low, two alarms", "5", "3", "2",
       "State=on battery for 1 min 30 sec, battery low, 2 alarms", "battery", "low"},
      {"trimming", "7", "2", "0", "State=trimming a high input", "reducer", "normal"},
      {"depleted, output off", "2", "4", "1", "State=output off, battery depleted, 1 alarm", "none",
       "depleted"},
      {"numbers the MIB lacks", "99", "0", "0", "State=output source other", "other", "unknown"},
  };
  for (const StateCase& c : cases) {
    auto agent = OneLineCard();
    agent[UpsMibObject(UpsMibId::OutputSource).oid] = Answer(c.source);
    agent[UpsMibObject(UpsMibId::BatteryStatus).oid] = Answer(c.battery);
    agent[UpsMibObject(UpsMibId::AlarmsPresent).oid] = Answer(c.alarms, ber::tag::kGauge32);
    agent[UpsMibObject(UpsMibId::SecondsOnBattery).oid] = Answer("90");
    const HostReading reading = ReadAgent(agent);
    EXPECT_EQ(StateLine(StateOf(reading)), c.stateLine) << c.what;
    const Json state = Json::parse(FormatJson({reading}))["state"];
    EXPECT_EQ(state["outputSource"], c.jsonSource) << c.what;
    EXPECT_EQ(state["outputSourceValue"], std::stoi(c.source)) << c.what;
    EXPECT_EQ(state["batteryStatus"], c.jsonBattery) << c.what;
    EXPECT_EQ(state["alarmsPresent"], std::stoi(c.alarms)) << c.what;
    EXPECT_NE(FormatPrometheus({reading}).find(
                  std::string("upsprobe_alarms_present{host=\"ups\"} ") + c.alarms + "\n"),
              std::string::npos)
        << c.what;
  }
}

}  // namespace
}  // namespace upsprobe
