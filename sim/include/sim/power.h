// A simulated UPS's mains and battery: a power cut at a set time, the
// battery running down through it and recharging after, as the state
// objects say it in APC's numbers and in the UPS-MIB's. A pure function of the time since the
// simulator started, so a test steps it without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ups/state.h"
#include "ups/ups_mib.h"

namespace upsprobe {

// The simulator's clock; a test gives one it steps itself.
using SimClock = std::function<std::chrono::steady_clock::time_point()>;

// The model a simulated UPS says it is.
inline constexpr char kSimulatedModel[] = "upsprobe-sim 1500";

// Below this run time the battery is low, on battery or not.
inline constexpr std::chrono::seconds kLowBatteryRunTime{120};
// After the mains return the charge grows at a steady rate: from empty to
// full in this long (10 % of full a minute).
inline constexpr std::chrono::seconds kRechargeTime{600};

struct Outage {
  std::chrono::seconds start;     // after the simulator starts
  std::chrono::seconds duration;  // until the mains return
};

// How a UPS's power goes, given once for the simulator.
struct PowerSetup {
  std::optional<Outage> outage;  // nothing: the mains never fail
  // The run time at full charge; nothing: it follows the load (about an
  // hour at 40 %).
  std::optional<std::chrono::seconds> fullRunTime;
  bool replaceBattery = false;  // the replace indicator raised
};

// The mains and the battery at one moment.
struct PowerState {
  bool onBattery = false;
  double charge = 1.0;  // of full, from 0 to 1
  // Since the mains failed, in hundredths of a second; 0 on the mains.
  std::uint32_t timeOnBatteryTicks = 0;
  bool transferred = false;  // it has gone to battery since the start
};

// "START,DURATION", two whole numbers of seconds, DURATION at least 1;
// nothing when the text is not that.
std::optional<Outage> ParseOutage(std::string_view text);

// The largest run time the simulator takes, in seconds: as much as a
// TimeTicks value carries.
inline constexpr std::uint32_t kMaxRunTimeSeconds = 0xFFFFFFFFu / 100;

// The state `sinceStart` after the start of a UPS whose full charge lasts
// `fullRunTimeSeconds`: on battery from the outage's start to its end, the
// charge falling one run-time second per second down to 0, then rising by
// kRechargeTime's rate up to full.
PowerState PowerAt(const std::optional<Outage>& outage,
                   std::chrono::steady_clock::duration sinceStart, double fullRunTimeSeconds);

// APC PowerNet-MIB numbers the simulator serves, named as the MIB names
// them in ups/state.h's tables; a name not there does not compile.
namespace apc {

template <typename Word, std::size_t N>
constexpr std::int64_t Numbered(const std::array<ApcValue<Word>, N>& table, std::string_view name) {
  for (const auto& row : table) {
    if (row.name == name) return row.value;
  }
  throw std::logic_error("no such value in the MIB");
}

constexpr std::int64_t OutputStatus(std::string_view name) {
  return Numbered(kApcOutputStatuses, name);
}

constexpr std::int64_t BatteryStatus(std::string_view name) {
  return Numbered(kApcBatteryStatuses, name);
}

constexpr std::int64_t TransferCause(std::string_view name) {
  for (std::size_t i = 0; i < kApcTransferCauses.size(); ++i) {
    if (kApcTransferCauses[i] == name) return static_cast<std::int64_t>(i + 1);
  }
  throw std::logic_error("no such upsAdvInputLineFailCause");
}

// upsAdvBatteryReplaceIndicator: noBatteryNeedsReplacing(1) beside
// state.h's batteryNeedsReplacing.
inline constexpr std::int64_t kBatteryNeedsNoReplacing = 1;

inline constexpr std::int64_t kOnLine = OutputStatus("onLine");
inline constexpr std::int64_t kOnBattery = OutputStatus("onBattery");
inline constexpr std::int64_t kBatteryNormal = BatteryStatus("batteryNormal");
inline constexpr std::int64_t kBatteryLow = BatteryStatus("batteryLow");
inline constexpr std::int64_t kNoTransfer = TransferCause("noTransfer");
inline constexpr std::int64_t kBlackout = TransferCause("blackout");

}  // namespace apc

// UPS-MIB numbers the simulator serves: RFC 1628 numbers its enumerations
// from 1 in ups/state.h's order.
namespace ups_mib {

constexpr std::int64_t Numbered(OutputSource source) {
  return static_cast<std::int64_t>(source) + 1;
}
constexpr std::int64_t Numbered(BatteryStatus status) {
  return static_cast<std::int64_t>(status) + 1;
}

inline constexpr std::int64_t kOutputNormal = Numbered(OutputSource::kNormal);
inline constexpr std::int64_t kOutputBattery = Numbered(OutputSource::kBattery);
inline constexpr std::int64_t kBatteryNormal = Numbered(BatteryStatus::kNormal);
inline constexpr std::int64_t kBatteryLow = Numbered(BatteryStatus::kLow);
static_assert(SourceOfUpsMib(kOutputBattery) == OutputSource::kBattery &&
                  BatteryStatusOfUpsMib(kBatteryLow) == BatteryStatus::kLow,
              "numbered as the reader reads them");

}  // namespace ups_mib

}  // namespace upsprobe
