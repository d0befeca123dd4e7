// A UPS's state: APC's values in the one vocabulary, and what every output
// says of a UPS on line, on battery, with its battery low or to replace, and
// of a card that has no state objects.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "readout/readout.h"
#include "sim/known_ups.h"
#include "snmp/ber.h"
#include "ups/state.h"

namespace upsprobe {
namespace {

using Json = nlohmann::json;

TEST(ApcState, EachOutputStatusHasItsWord) {
  const std::map<std::int64_t, const char*> words = {
      {1, "other"},   {2, "normal"},   {3, "battery"}, {4, "booster"}, {5, "none"},
      {6, "bypass"},  {7, "none"},     {8, "other"},   {9, "bypass"},  {10, "bypass"},
      {11, "none"},   {12, "reducer"}, {13, "bypass"}, {14, "other"},  {15, "battery"},
      {16, "bypass"}, {17, "other"},   {18, "other"},  {19, "other"},  {20, "normal"},
      {21, "other"},  {22, "other"},   {23, "other"},  {24, "other"},  {25, "other"},
      {26, "other"},  {27, "other"},   {28, "other"},  {0, "other"},   {29, "other"},
      {-3, "other"}};
  for (const auto& [value, word] : words) {
    EXPECT_EQ(WordOf(kOutputSources, SourceOfApc(value)).word, word) << value;
  }
}

TEST(ApcState, EachBatteryStatusAndCauseHasItsWord) {
  const std::map<std::int64_t, const char*> statuses = {
      {1, "unknown"},  {2, "normal"},  {3, "low"},    {4, "depleted"},
      {5, "depleted"}, {0, "unknown"}, {6, "unknown"}};
  for (const auto& [value, word] : statuses) {
    EXPECT_EQ(WordOf(kBatteryStatuses, BatteryStatusOfApc(value)).word, word) << value;
  }
  EXPECT_EQ(TransferCauseOfApc(1), "noTransfer");
  EXPECT_EQ(TransferCauseOfApc(4), "blackout");
  EXPECT_EQ(TransferCauseOfApc(10), "rateOfVoltageChange");
  EXPECT_FALSE(TransferCauseOfApc(11));
  EXPECT_FALSE(TransferCauseOfApc(0));
}

// The known UPS with its state objects answered as `state` says (by id; a
// missing id is the known UPS's own value), or, for `lacking`, none at all.
HostReading Reading(const std::map<ReadingId, QueryResult>& state, bool lacking = false) {
  HostAnswers answers;
  answers.started = std::chrono::system_clock::now();
  for (const ReadingRow& row : kObjects) {
    const auto given = state.find(row.id);
    if (given != state.end()) {
      answers.results.push_back(given->second);
      continue;
    }
    QueryResult result;
    if (lacking && static_cast<std::size_t>(row.id) >= kReadings.size()) {
      result.error = QueryError::kAgentError;
      result.errorStatus = ber::error_status::kNoSuchName;
    } else {
      const auto& value = KnownUps()[static_cast<std::size_t>(row.id)].value;
      result.value = ber::ValueText(value.type, value.contents).value_or("");
      result.type = value.type;
    }
    answers.results.push_back(result);
  }
  return ReadingOf("ups", answers);
}

QueryResult Integer(std::int64_t value, std::uint8_t type = ber::tag::kInteger) {
  QueryResult result;
  result.value = std::to_string(value);
  result.type = type;
  return result;
}

struct StateCase {
  const char* name;
  std::map<ReadingId, QueryResult> state;
  bool lacking;
  const char* stateLine;  // nullptr: none
  const char* source;     // the Prometheus series at 1, nullptr: no series
  const char* battery;
  const char* replace;
  CheckState check;
  const char* checkStart;  // what the status line begins with
};

class States : public ::testing::TestWithParam<StateCase> {};

TEST_P(States, EveryOutputSaysTheState) {
  const StateCase& c = GetParam();
  const HostReading reading = Reading(c.state, c.lacking);
  EXPECT_TRUE(reading.complete) << "the state never makes a reading incomplete";

  const std::string text = FormatText({reading});
  EXPECT_EQ(text.substr(0, text.find('\n') + 1).substr(0, 5), "Time=");
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (c.stateLine == nullptr) {
    EXPECT_EQ(lines, kReadings.size() + 1) << text;
    EXPECT_EQ(text.find("State="), std::string::npos) << text;
  } else {
    EXPECT_EQ(lines, kReadings.size() + 2) << text;
    EXPECT_NE(text.find(std::string("\nRuntime=1 hour  2 min  0 sec\n") + c.stateLine + "\n"),
              std::string::npos)
        << text;
  }

  const std::string exposition = FormatPrometheus({reading});
  const auto series = [&](const std::string& name, const std::string& label) {
    return exposition.find(name + "{host=\"ups\"" + label + "} 1\n") != std::string::npos;
  };
  if (c.source != nullptr) {
    EXPECT_TRUE(series("upsprobe_output_source", std::string(",source=\"") + c.source + "\""));
    for (const auto& word : kOutputSources) {
      EXPECT_NE(exposition.find("upsprobe_output_source{host=\"ups\",source=\"" +
                                std::string(word.word) + "\"} "),
                std::string::npos)
          << "one series per word: " << word.word;
    }
  } else {
    EXPECT_EQ(exposition.find("upsprobe_output_source{"), std::string::npos);
  }
  if (c.battery != nullptr) {
    EXPECT_TRUE(series("upsprobe_battery_status", std::string(",status=\"") + c.battery + "\""));
  } else {
    EXPECT_EQ(exposition.find("upsprobe_battery_status{"), std::string::npos);
  }
  if (c.replace != nullptr) {
    EXPECT_NE(exposition.find(std::string("upsprobe_battery_replace_needed{host=\"ups\"} ") +
                              c.replace + "\n"),
              std::string::npos)
        << exposition;
  } else {
    EXPECT_EQ(exposition.find("upsprobe_battery_replace_needed{"), std::string::npos);
  }

  const Json json = Json::parse(FormatJson({reading}));
  if (c.lacking) {
    EXPECT_FALSE(json.contains("state")) << json.dump(2);
  } else {
    ASSERT_TRUE(json.contains("state")) << json.dump(2);
    EXPECT_EQ(json["state"]["outputSource"], c.source);
    EXPECT_EQ(json["state"]["batteryStatus"], c.battery);
    EXPECT_EQ(json["state"]["replaceBattery"], std::string(c.replace) == "1");
    EXPECT_TRUE(json["state"]["outputSourceValue"].is_number_integer());
    EXPECT_TRUE(json["state"]["secondsOnBattery"].is_number());
    EXPECT_TRUE(json["state"]["lastTransferCause"].is_string());
  }

  const CheckResult check = Check(reading, {});
  EXPECT_EQ(check.state, c.check) << check.line;
  EXPECT_EQ(check.line.rfind(c.checkStart, 0), 0u) << check.line;
}

INSTANTIATE_TEST_SUITE_P(
    Ups, States,
    ::testing::Values(StateCase{"OnLine",
                                {},
                                false,
                                "State=on line",
                                "normal",
                                "normal",
                                "0",
                                CheckState::kOk,
                                "UPS OK - runtime 62 min"},
                      StateCase{"OnBattery",
                                {{ReadingId::OutputStatus, Integer(3)},
                                 {ReadingId::TimeOnBattery, Integer(12500, ber::tag::kTimeTicks)}},
                                false,
                                "State=on battery for 2 min 5 sec",
                                "battery",
                                "normal",
                                "0",
                                CheckState::kWarning,
                                "UPS WARNING - on battery, runtime 62 min"},
                      StateCase{"BatteryLow",
                                {{ReadingId::OutputStatus, Integer(3)},
                                 {ReadingId::BatteryStatus, Integer(3)},
                                 {ReadingId::TimeOnBattery, Integer(360000, ber::tag::kTimeTicks)}},
                                false,
                                "State=on battery for 1 hour 0 min 0 sec, battery low",
                                "battery",
                                "low",
                                "0",
                                CheckState::kCritical,
                                "UPS CRITICAL - on battery, battery low, runtime 62 min"},
                      StateCase{"ReplaceBattery",
                                {{ReadingId::ReplaceBattery, Integer(2)}},
                                false,
                                "State=on line, replace battery",
                                "normal",
                                "normal",
                                "1",
                                CheckState::kWarning,
                                "UPS WARNING - replace battery, runtime 62 min"},
                      StateCase{"OutputOff",
                                {{ReadingId::OutputStatus, Integer(7)}},
                                false,
                                "State=output off",
                                "none",
                                "normal",
                                "0",
                                CheckState::kCritical,
                                "UPS CRITICAL - output off, runtime 62 min"},
                      StateCase{"NoStateObjects",
                                {},
                                true,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                CheckState::kOk,
                                "UPS OK - runtime 62 min"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace upsprobe
