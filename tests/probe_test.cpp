// The window's readings against agents on loopback, and the read-out's
// lines and run-time arithmetic.
#include "cycle.h"

#include <gtest/gtest.h>

#include <regex>

#include "helpers/responder.h"
#include "readout/lines.h"
#include "sim/known_ups.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::AgentScript;
using testing::Responder;
using V = ber::Value;

// Records what a reading does to its window.
class FakeView final : public ProbeView {
 public:
  // FakeView implements ProbeView by recording: lines holds what the reading wrote, and events
  // holds the order of clears, lines and cursor changes.
  explicit FakeView(std::string host) : host_(std::move(host)) {}
  std::string HostText() override {
    ++hostReads;
    return host_;
  }
  void ClearLines() override {
    lines.clear();
    events.push_back("clear");
  }
  void AppendLine(const std::string& line) override {
    lines.push_back(line);
    events.push_back("line");
  }
  void SetScreenCursor(ScreenCursor shape) override {
    cursor = shape;
    events.push_back(shape == ScreenCursor::Busy ? "busy" : "arrow");
  }

  // Starts non-empty, so a reading that never clears keeps this stale line and fails the
  // comparison.
  std::vector<std::string> lines{"left from the last reading"};
  std::vector<std::string> events;
  std::optional<ScreenCursor> cursor;
  int hostReads = 0;

 private:
  std::string host_;
};

// Binds the agent's port and timeout into an SNMPQuery that RunProbeCycle calls once per row.
SNMPQuery QueryPort(std::uint16_t port, std::chrono::milliseconds timeout = 5s) {
  return
      [port, timeout](const tSNMPRec& request) { return QuerySNMPValue(request, port, timeout); };
}

// Everything but the time line, which is checked on its own.
std::vector<std::string> Readings(const FakeView& view) {
  EXPECT_FALSE(view.lines.empty());
  if (view.lines.empty()) return {};
  // The time line must carry at least two two-digit groups; its exact text depends on the clock.
  EXPECT_TRUE(std::regex_match(view.lines[0], std::regex("Time=.*[0-9]{2}.*[0-9]{2}.*")))
      << view.lines[0];
  return {view.lines.begin() + 1, view.lines.end()};
}

TEST(RunProbeCycle, FullReading) {
  Responder ups(AgentScript(KnownUpsObjects()));
  FakeView view("127.0.0.1");
  EXPECT_TRUE(RunProbeCycle(view, QueryPort(ups.port())));
  EXPECT_EQ(Readings(view), KnownUpsReadOut());

  // Busy first, the arrow last; the old lines cleared before anything else.
  ASSERT_GE(view.events.size(), 3u);
  EXPECT_EQ(view.events.front(), "busy");
  EXPECT_EQ(view.events[1], "clear");
  EXPECT_EQ(view.events.back(), "arrow");
  // The host is read once per reading, not once per row.
  EXPECT_EQ(view.hostReads, 1);

  // Nine requests, one per row in table order, all with the community.
  const auto received = ups.received();
  // Each request must match, byte for byte, a GET for that row's OID with kCommunity.
  ASSERT_EQ(received.size(), kReadings.size());
  for (std::size_t i = 0; i < kReadings.size(); ++i) {
    EXPECT_EQ(received[i], ber::EncodeGetRequest(kReadings[i].oid, kCommunity)) << "row " << i + 1;
  }
}

TEST(RunProbeCycle, SilentHostGivesBareLabels) {
  Responder silent([](const auto&) { return std::vector<testing::Outgoing>{}; });
  FakeView view("127.0.0.1");
  // A 50 ms timeout keeps the unanswered rows quick; with no runtime value no Runtime line
  // appears.
  EXPECT_FALSE(RunProbeCycle(view, QueryPort(silent.port(), 50ms)));
  EXPECT_EQ(Readings(view), (std::vector<std::string>{
                                "SysName=", "Input Freq=", "Input Voltage=", "Output Voltage=",
                                "Output Load=", "Output Current=", "UPS Temp=", "Capacity="}));
  EXPECT_EQ(view.cursor, ScreenCursor::Arrow);
}

TEST(RunProbeCycle, DeviceWithoutPowerNet) {
  Responder device(AgentScript({{"1.3.6.1.2.1.1.5.0", V::OctetString("switch-7")}}));
  FakeView view("127.0.0.1");
  EXPECT_FALSE(RunProbeCycle(view, QueryPort(device.port())));
  EXPECT_EQ(Readings(view),
            (std::vector<std::string>{
                "SysName=switch-7", "Input Freq=", "Input Voltage=", "Output Voltage=",
                "Output Load=", "Output Current=", "UPS Temp=", "Capacity="}));
}

TEST(RunProbeCycle, ErrorStopsTheReadingAndRestoresTheArrow) {
  int calls = 0;
  const SNMPQuery failing = [&calls](const tSNMPRec&) -> std::string {
    // The third query throws: the lines from the first two stay, nothing after them is written,
    // and the cursor still ends as the arrow.
    if (++calls == 3) throw std::runtime_error("lost");
    return "1";
  };
  FakeView view("ups");
  EXPECT_FALSE(RunProbeCycle(view, failing));
  EXPECT_EQ(Readings(view), (std::vector<std::string>{"SysName=1", "Input Freq=1Hz"}));
  EXPECT_EQ(view.events.back(), "arrow");
}

TEST(RunProbeCycle, EachLineShowsOnlyItsOwnValue) {
  std::vector<tSNMPRec> requests;
  const SNMPQuery alternate = [&requests](const tSNMPRec& request) {
    requests.push_back(request);
    // Odd-numbered requests get 7 and the rest nothing, so rows 1, 3, 5, 7 and 9 have a value; 7
    // runtime ticks truncate to 0 sec.
    return requests.size() % 2 == 1 ? std::string("7") : std::string();
  };
  FakeView view("ups.example.org");
  RunProbeCycle(view, alternate);
  EXPECT_EQ(Readings(view),
            (std::vector<std::string>{
                "SysName=7", "Input Freq=", "Input Voltage=7v", "Output Voltage=", "Output Load=7%",
                "Output Current=", "UPS Temp=7c", "Capacity=", "Runtime=0 hour  0 min  0 sec"}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.Host, "ups.example.org");
    EXPECT_EQ(r.Community, kCommunity);
  }
  // The reader makes the same lines of the same values.
  std::vector<std::string> values;
  // The same pattern by zero-based index, read with time 0; the time line is skipped on both
  // sides.
  for (std::size_t i = 0; i < kReadings.size(); ++i) values.push_back(i % 2 == 0 ? "7" : "");
  const auto lines = ReadoutLines(0, values);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), Readings(view));
}

TEST(RuntimeLine, TicksToHoursMinutesSeconds) {
  // Ticks are hundredths of a second, truncated: 372000 is 3720 s, or 1 h 2 min 0 s; 2147483647 is
  // 21474836 s, 5965 h with 836 s left, or 13 min 56 s. Negatives keep the sign in each part.
  // Leading white space and a plus sign are accepted; trailing text and anything outside 32 signed
  // bits give no line.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0", "Runtime=0 hour  0 min  0 sec"},
      {"99", "Runtime=0 hour  0 min  0 sec"},
      {"999", "Runtime=0 hour  0 min  9 sec"},
      {"372000", "Runtime=1 hour  2 min  0 sec"},
      {"-6000", "Runtime=0 hour  -1 min  0 sec"},
      {"2147483647", "Runtime=5965 hour  13 min  56 sec"},
      {"-2147483648", "Runtime=-5965 hour  -13 min  -56 sec"},
      {" 42", "Runtime=0 hour  0 min  0 sec"},
      {"\t+4200", "Runtime=0 hour  0 min  42 sec"},
      {"2147483648", std::nullopt},  // over 32 bits
      {"-2147483649", std::nullopt},
      {"42 ", std::nullopt},
      {"4 2", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [value, line] : cases) {
    EXPECT_EQ(RuntimeLine(value), line) << '"' << value << '"';
  }
}

TEST(ChooseText, PicksByCondition) {
  // The first text when the condition holds, else the second.
  EXPECT_EQ(ChooseText(true, "", "v"), "");
  EXPECT_EQ(ChooseText(false, "", "v"), "v");
}

}  // namespace
}  // namespace upsprobe
