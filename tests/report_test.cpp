// Whole readings as data, and the forms upsprobe-read prints them in.
#include "readout/readout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "helpers/child_process.h"
#include "helpers/temp_dir.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using Json = nlohmann::json;

QueryResult Value(std::string text, std::uint8_t type = ber::tag::kOctetString) {
  QueryResult result;
  result.value = std::move(text);
  result.type = type;
  return result;
}

QueryResult Number(std::string text, std::uint8_t type = ber::tag::kGauge32) {
  return Value(std::move(text), type);
}

QueryResult Failure(QueryError error, std::int64_t errorStatus = 0) {
  QueryResult result;
  result.error = error;
  if (error == QueryError::kAgentError) {
    result.errorStatus = errorStatus;
    result.errorIndex = 1;
  }
  return result;
}

// UPSes that answer in different ways, by the host name they are read as.
QueryResult FixtureQuery(const tSNMPRec& request) {
  const ReadingRow* row = FindReading(request.OID);
  if (row == nullptr) return Failure(QueryError::kAgentError, ber::error_status::kNoSuchName);
  if (request.Host == "answered") {
    const auto& value = KnownUps()[static_cast<std::size_t>(row->id)].value;
    return Value(ber::ValueText(value.type, value.contents).value_or(""), value.type);
  }
  if (request.Host == "mib-2-only") {
    if (row->id == ReadingId::SysName) return Value("ups-lab");
    return Failure(QueryError::kAgentError, ber::error_status::kNoSuchName);
  }
  if (request.Host == "binary") {
    if (row->id == ReadingId::SysName) return Value(std::string("a\"b\\c\nd\x01\xFF\0z", 11));
    if (row->id == ReadingId::RunTimeRemaining) return Number("-6000", ber::tag::kInteger);
    return Value("");
  }
  return Failure(QueryError::kTimeout);  // "silent", and anything else
}

// A reading whose answers `query` gives, object by object.
HostReading ReadHost(const std::string& host,
                     const std::function<QueryResult(const tSNMPRec&)>& query) {
  HostAnswers answers;
  answers.started = std::chrono::system_clock::now();
  for (const ReadingRow& row : kReadings)
    answers.results.push_back(query({row.oid, kCommunity, host}));
  return ReadingOf(host, answers);
}

HostReading Read(const std::string& host) { return ReadHost(host, FixtureQuery); }

const Json& Reading(const Json& host, ReadingId id) {
  return host["readings"][static_cast<std::size_t>(id)];
}

TEST(FormatJson, EveryKindOfUpsParsesBack) {
  const std::vector<HostReading> readings = {Read("answered"), Read("mib-2-only"), Read("silent"),
                                             Read("binary")};
  const Json all = Json::parse(FormatJson(readings));
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 4u);

  const Json& answered = all[0];
  EXPECT_EQ(answered["host"], "answered");
  EXPECT_TRUE(answered["complete"].get<bool>());
  EXPECT_EQ(answered["runtimeSeconds"], 3720);
  EXPECT_EQ(Reading(answered, ReadingId::SysName)["text"], "ups-lab");
  EXPECT_FALSE(Reading(answered, ReadingId::SysName).contains("value"));
  EXPECT_EQ(Reading(answered, ReadingId::InputFrequency),
            Json::parse(R"({"name":"inputFrequency","oid":"1.3.6.1.4.1.318.1.1.1.3.2.4.0",
                            "text":"50","value":50,"unit":"Hz"})"));
  EXPECT_EQ(Reading(answered, ReadingId::BatteryTemperature)["value"], 0);
  EXPECT_EQ(Reading(answered, ReadingId::RunTimeRemaining)["text"], "1 hour  2 min  0 sec");
  EXPECT_EQ(Reading(answered, ReadingId::RunTimeRemaining)["value"], 3720);
  EXPECT_TRUE(
      std::regex_match(answered["time"].get<std::string>(),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}")));

  const Json& partly = all[1];
  EXPECT_FALSE(partly["complete"].get<bool>());
  EXPECT_TRUE(partly["runtimeSeconds"].is_null());
  EXPECT_EQ(Reading(partly, ReadingId::SysName)["text"], "ups-lab");
  EXPECT_TRUE(Reading(partly, ReadingId::OutputLoad)["text"].is_null());
  EXPECT_TRUE(Reading(partly, ReadingId::OutputLoad)["value"].is_null());
  EXPECT_EQ(Reading(partly, ReadingId::OutputLoad)["error"], "noSuchName");

  const Json& silent = all[2];
  for (const Json& reading : silent["readings"]) EXPECT_EQ(reading["error"], "timeout");

  // Octets that are not UTF-8 become one code point each; control
  // characters and the zero octet survive escaped.
  const Json& binary = all[3];
  EXPECT_EQ(Reading(binary, ReadingId::SysName)["text"],
            std::string("a\"b\\c\nd\x01\xC3\xBF\0z", 12));
  EXPECT_EQ(Reading(binary, ReadingId::InputVoltage)["text"], "");
  EXPECT_TRUE(Reading(binary, ReadingId::InputVoltage)["value"].is_null());
  // A run time below zero is shown as sent, and is no value.
  EXPECT_EQ(Reading(binary, ReadingId::RunTimeRemaining)["text"], "0 hour  -1 min  0 sec");
  EXPECT_TRUE(Reading(binary, ReadingId::RunTimeRemaining)["value"].is_null());
  EXPECT_EQ(Reading(binary, ReadingId::RunTimeRemaining)["error"], "implausible-value");
  EXPECT_TRUE(binary["runtimeSeconds"].is_null());

  // One host: one object, not an array.
  EXPECT_TRUE(Json::parse(FormatJson({Read("answered")})).is_object());
}

std::string Samples(const std::string& exposition) {
  std::string samples;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') samples += line + "\n";
  }
  return samples;
}

TEST(FormatPrometheus, BaseUnitsEscapedLabelsAndNoSampleForAMissingValue) {
  const std::string answered = FormatPrometheus({Read("answered")});
  EXPECT_EQ(Samples(answered),
            "upsprobe_up{host=\"answered\"} 1\n"
            "upsprobe_info{host=\"answered\",manufacturer=\"APC\",mib=\"apc\","
            "sysname=\"ups-lab\"} 1\n"
            "upsprobe_input_frequency_hertz{host=\"answered\"} 50\n"
            "upsprobe_input_voltage_volts{host=\"answered\"} 231\n"
            "upsprobe_output_voltage_volts{host=\"answered\"} 230\n"
            "upsprobe_output_load_ratio{host=\"answered\"} 0.17\n"
            "upsprobe_output_current_amperes{host=\"answered\"} 3\n"
            "upsprobe_battery_temperature_celsius{host=\"answered\"} 0\n"
            "upsprobe_battery_capacity_ratio{host=\"answered\"} 1\n"
            "upsprobe_battery_runtime_seconds{host=\"answered\"} 3720\n" +
                Samples(answered).substr(Samples(answered).find("upsprobe_read_duration")));
  EXPECT_NE(answered.find("# TYPE upsprobe_output_load_ratio gauge\n"), std::string::npos);
  EXPECT_NE(answered.find("# HELP upsprobe_up "), std::string::npos);

  const std::string partly = Samples(FormatPrometheus({Read("mib-2-only"), Read("silent")}));
  EXPECT_NE(partly.find("upsprobe_up{host=\"mib-2-only\"} 1\n"), std::string::npos);
  EXPECT_NE(partly.find("upsprobe_up{host=\"silent\"} 0\n"), std::string::npos);
  EXPECT_EQ(partly.find("upsprobe_info{host=\"silent\""), std::string::npos);
  EXPECT_EQ(partly.find("upsprobe_output_load_ratio"), std::string::npos);

  // Backslash and double quote escaped, control characters shown as
  // visible ones, an octet that is not UTF-8 as its number.
  const std::string binary = Samples(FormatPrometheus({Read("binary")}));
  EXPECT_NE(binary.find("sysname=\"a\\\"b\\\\c\u240Ad\u2401\\\\xFF\u2400z\"} 1\n"),
            std::string::npos)
      << binary;
  EXPECT_EQ(binary.find("upsprobe_battery_runtime_seconds{host=\"binary\"}"), std::string::npos);
}

TEST(FormatPrometheus, PromtoolAcceptsIt) {
  if (!testing::Installed("promtool")) {
    GTEST_SKIP() << "promtool is not installed (package prometheus)";
  }
  const testing::TempDir dir;
  std::ofstream(dir.File("all.prom"))
      << FormatPrometheus({Read("answered"), Read("mib-2-only"), Read("silent"), Read("binary"),
                           Read("answered")});  // a host named twice, too
  const auto result =
      testing::RunCommand({{"sh", "-c", "promtool check metrics < \"$0\"", dir.File("all.prom")}});
  EXPECT_TRUE(result.ok()) << result.out << result.err;
}

TEST(FormatPrometheus, AHostNamedTwiceGivesOneSetOfSamples) {
  const std::string twice = Samples(FormatPrometheus({Read("answered"), Read("answered")}));
  EXPECT_EQ(twice.find("upsprobe_up{host=\"answered\"}"),
            twice.rfind("upsprobe_up{host=\"answered\"}"));
}

TEST(Check, StatesAcrossTheThresholds) {
  struct Case {
    const char* what;
    std::map<ReadingId, std::string> values;  // the rest as the known UPS
    CheckState state;
  };
  const auto ticks = [](int minutes) { return std::to_string(minutes * 60 * 100); };
  const Case cases[] = {
      {"all well", {}, CheckState::kOk},
      {"run time at the warning line", {{ReadingId::RunTimeRemaining, ticks(15)}}, CheckState::kOk},
      {"run time under it", {{ReadingId::RunTimeRemaining, ticks(14)}}, CheckState::kWarning},
      {"run time under the critical line",
       {{ReadingId::RunTimeRemaining, ticks(4)}},
       CheckState::kCritical},
      {"capacity low", {{ReadingId::BatteryCapacity, "49"}}, CheckState::kWarning},
      {"capacity very low", {{ReadingId::BatteryCapacity, "24"}}, CheckState::kCritical},
      {"load high", {{ReadingId::OutputLoad, "81"}}, CheckState::kWarning},
      {"load very high", {{ReadingId::OutputLoad, "91"}}, CheckState::kCritical},
      {"worst of two",
       {{ReadingId::OutputLoad, "81"}, {ReadingId::BatteryCapacity, "20"}},
       CheckState::kCritical},
      {"run time not a number", {{ReadingId::RunTimeRemaining, "soon"}}, CheckState::kUnknown},
      {"run time negative", {{ReadingId::RunTimeRemaining, "-2147478000"}}, CheckState::kUnknown},
      {"load absurd", {{ReadingId::OutputLoad, "-100000000000000000"}}, CheckState::kUnknown},
      {"capacity past full", {{ReadingId::BatteryCapacity, "101"}}, CheckState::kUnknown},
  };
  for (const Case& c : cases) {
    const auto query = [&](const tSNMPRec& request) {
      const ReadingRow* row = FindReading(request.OID);
      const auto found = c.values.find(row->id);
      return found != c.values.end() ? Number(found->second)
                                     : FixtureQuery({request.OID, "", "answered"});
    };
    const CheckResult result = Check(ReadHost("ups", query), CheckThresholds{});
    EXPECT_EQ(result.state, c.state) << c.what << ": " << result.line;
  }
  EXPECT_EQ(Check(Read("answered"), {}).line,
            "UPS OK - runtime 62 min, capacity 100%, load 17% | runtime=3720s;900:;300:;0 "
            "capacity=100%;50:;25:;0;100 load=17%;80;90;0;100 input_frequency=50 "
            "input_voltage=231 output_voltage=230 output_current=3 temperature=0");
  const CheckResult silent = Check(Read("silent"), {});
  EXPECT_EQ(silent.state, CheckState::kUnknown);
  EXPECT_EQ(silent.line, "UPS UNKNOWN - no answer from silent: no reply within the timeout");
  EXPECT_EQ(Check(Read("mib-2-only"), {}).line,
            "UPS UNKNOWN - no run time from mib-2-only: the agent answered noSuchName "
            "(error-index 1)");
  EXPECT_EQ(Worst(CheckState::kUnknown, CheckState::kWarning), CheckState::kWarning);
  EXPECT_EQ(Worst(CheckState::kOk, CheckState::kUnknown), CheckState::kUnknown);
  EXPECT_EQ(Worst(CheckState::kCritical, CheckState::kWarning), CheckState::kCritical);
}

// A reading of the known UPS with some rows answered otherwise.
HostReading ReadWith(const std::map<ReadingId, QueryResult>& answers) {
  return ReadHost("ups", [&](const tSNMPRec& request) {
    const auto found = answers.find(FindReading(request.OID)->id);
    return found != answers.end() ? found->second : FixtureQuery({request.OID, "", "answered"});
  });
}

TEST(Numbers, TheRunTimeIsOneAnswerInEveryOutput) {
  const HostReading reading =
      ReadWith({{ReadingId::RunTimeRemaining, Number("372050", ber::tag::kTimeTicks)}});
  EXPECT_EQ(Json::parse(FormatJson({reading}))["runtimeSeconds"].dump(), "3720.5");
  EXPECT_EQ(
      Reading(Json::parse(FormatJson({reading})), ReadingId::RunTimeRemaining)["value"].dump(),
      "3720.5");
  EXPECT_NE(
      FormatPrometheus({reading}).find("upsprobe_battery_runtime_seconds{host=\"ups\"} 3720.5\n"),
      std::string::npos);
  EXPECT_NE(Check(reading, {}).line.find("| runtime=3720.5s;"), std::string::npos)
      << Check(reading, {}).line;
}

// Text that looks like a number is shown as the read-out shows it, but is
// no number for JSON, Prometheus or the check.
TEST(Numbers, ComeOnlyFromNumericTypes) {
  const HostReading reading = ReadWith({{ReadingId::BatteryCapacity, Value("5")},
                                        {ReadingId::RunTimeRemaining, Value("  +360000")}});
  EXPECT_EQ(reading.lines.back(), "Runtime=1 hour  0 min  0 sec");
  const Json json = Json::parse(FormatJson({reading}));
  EXPECT_EQ(Reading(json, ReadingId::BatteryCapacity)["text"], "5");
  EXPECT_TRUE(Reading(json, ReadingId::BatteryCapacity)["value"].is_null());
  EXPECT_TRUE(json["runtimeSeconds"].is_null());
  const std::string prometheus = FormatPrometheus({reading});
  EXPECT_EQ(prometheus.find("upsprobe_battery_capacity_ratio{"), std::string::npos);
  EXPECT_EQ(prometheus.find("upsprobe_battery_runtime_seconds{"), std::string::npos);
  EXPECT_EQ(Check(reading, {}).state, CheckState::kUnknown);

  const std::pair<std::uint8_t, const char*> numeric[] = {{ber::tag::kInteger, "INTEGER"},
                                                          {ber::tag::kCounter32, "Counter32"},
                                                          {ber::tag::kGauge32, "Gauge32"},
                                                          {ber::tag::kTimeTicks, "TimeTicks"}};
  for (const auto& [type, name] : numeric) {
    EXPECT_EQ(ReadWith({{ReadingId::BatteryCapacity, Number("5", type)}})
                  .number(ReadingId::BatteryCapacity),
              5)
        << name;
  }
}

TEST(Check, AnImplausibleValueIsUnknownAndNamed) {
  const std::pair<std::map<ReadingId, QueryResult>, std::string> cases[] = {
      {{{ReadingId::OutputLoad, Number("-100000000000000000", ber::tag::kInteger)}},
       "UPS UNKNOWN - ups reports an implausible output load of -100000000000000000%"},
      {{{ReadingId::RunTimeRemaining, Number("-2147478000", ber::tag::kInteger)}},
       "UPS UNKNOWN - ups reports an implausible run time of -2147478000 TimeTicks"},
  };
  for (const auto& [answers, line] : cases) EXPECT_EQ(Check(ReadWith(answers), {}).line, line);
}

// "é" in UTF-8 and the Latin-1 octet of the same letter are two hosts, and
// two series; and no host or name can start a line of its own.
TEST(FormatPrometheus, HostsThatShowAlikeKeepLabelsApart) {
  const std::string exposition =
      FormatPrometheus({ReadHost("\xC3\xA9", FixtureQuery), ReadHost("\xE9", FixtureQuery),
                        ReadHost("a\nupsprobe_up{host=\"forged\"} 1", FixtureQuery)});
  EXPECT_NE(exposition.find("upsprobe_up{host=\"\xC3\xA9\"} 0\n"), std::string::npos);
  EXPECT_NE(exposition.find("upsprobe_up{host=\"\\\\xE9\"} 0\n"), std::string::npos) << exposition;
  EXPECT_EQ(exposition.find("\nupsprobe_up{host=\"forged"), std::string::npos);
  std::istringstream lines(exposition);
  int upLines = 0;
  for (std::string line; std::getline(lines, line);) upLines += line.rfind("upsprobe_up{", 0) == 0;
  EXPECT_EQ(upLines, 3);
}

TEST(FormatText, EachReadOutLineStaysOneLine) {
  const std::string forged =
      "ups\nSysName=x\nRuntime=99 hour  0 min  0 sec\n\x1B]0;owned\x07\x1B[2J";
  const HostReading reading = ReadWith({{ReadingId::SysName, Value(forged)}});
  for (const auto& hosts : {std::vector<HostReading>{reading}, {reading, reading}}) {
    const std::string text = FormatText(hosts);
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(all.back(), "Runtime=1 hour  2 min  0 sec");
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& line) { return line.rfind("Runtime=", 0) == 0; }),
              static_cast<long>(hosts.size()));
  }
}

TEST(FormatText, HostsInOrderEachUnderItsName) {
  std::vector<HostReading> readings;
  for (const char* host : {"silent", "answered", "binary", "mib-2-only"}) {
    readings.push_back(Read(host));
  }
  EXPECT_EQ(FormatText(readings).substr(0, 15), "==> silent <==\n");
  EXPECT_NE(FormatText(readings).find("\n\n==> answered <==\nTime="), std::string::npos);
  EXPECT_EQ(FormatText({readings[1]}).substr(0, 5), "Time=");
}

// A reading made from an engine's answers: its time line says when it
// started, its lines are the read-out's, and an object never answered is
// not-read.
TEST(ReadingOf, TheReadOutOfTheAnswersAtTheirTime) {
  HostAnswers answers;
  answers.started = std::chrono::system_clock::now() - std::chrono::hours(1);
  answers.duration = std::chrono::milliseconds(1234);
  std::vector<std::string> values;
  for (const ReadingRow& row : kReadings) {
    answers.results.push_back(FixtureQuery({row.oid, kCommunity, "answered"}));
    values.push_back(answers.results.back().value);
  }
  const HostReading reading = ReadingOf("answered", answers);
  EXPECT_EQ(reading.time, answers.started);
  EXPECT_EQ(reading.duration, answers.duration);
  EXPECT_TRUE(reading.complete);
  EXPECT_EQ(reading.lines,
            ReadoutLines(std::chrono::system_clock::to_time_t(answers.started), values));
  EXPECT_EQ(reading.lines[0], TimeLine(std::chrono::system_clock::to_time_t(answers.started)));

  answers.results.resize(3);
  const HostReading cut = ReadingOf("cut", answers);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(QueryErrorName(cut.row(ReadingId::RunTimeRemaining).result), "not-read");
  EXPECT_EQ(cut.lines.size(), kReadings.size());  // every label, no run-time line
}

}  // namespace
}  // namespace upsprobe
