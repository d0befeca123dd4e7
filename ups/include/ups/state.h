// A UPS's state in one vocabulary for every maker: the standard UPS-MIB's
// words (RFC 1628), and each APC PowerNet value mapped into them by one
// table. A value a table does not know is "other" or "unknown"; the
// outputs keep the UPS's own number beside the word.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace upsprobe {

// RFC 1628 upsOutputSource.
enum class OutputSource { kOther, kNone, kNormal, kBypass, kBattery, kBooster, kReducer };
// RFC 1628 upsBatteryStatus.
enum class BatteryStatus { kUnknown, kNormal, kLow, kDepleted };

template <typename Enum>
struct StateWord {
  Enum value;
  std::string_view word;  // as JSON and the Prometheus label say it
  std::string_view said;  // as the read-out and the check say it
};

inline constexpr std::array<StateWord<OutputSource>, 7> kOutputSources = {{
    {OutputSource::kOther, "other", "output source other"},
    {OutputSource::kNone, "none", "output off"},
    {OutputSource::kNormal, "normal", "on line"},
    {OutputSource::kBypass, "bypass", "on bypass"},
    {OutputSource::kBattery, "battery", "on battery"},
    {OutputSource::kBooster, "booster", "boosting a low input"},
    {OutputSource::kReducer, "reducer", "trimming a high input"},
}};

inline constexpr std::array<StateWord<BatteryStatus>, 4> kBatteryStatuses = {{
    {BatteryStatus::kUnknown, "unknown", "battery status unknown"},
    {BatteryStatus::kNormal, "normal", "battery normal"},
    {BatteryStatus::kLow, "low", "battery low"},
    {BatteryStatus::kDepleted, "depleted", "battery depleted"},
}};

namespace detail {
template <typename Words>
constexpr bool InEnumOrder(const Words& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (static_cast<std::size_t>(words[i].value) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::InEnumOrder(kOutputSources) && detail::InEnumOrder(kBatteryStatuses),
              "one word per state, in enum order");

template <typename Enum, std::size_t N>
constexpr const StateWord<Enum>& WordOf(const std::array<StateWord<Enum>, N>& words, Enum value) {
  return words[static_cast<std::size_t>(value)];
}

// One value of an APC PowerNet-MIB enumeration: its number, the MIB's name
// for it, and what it is in the one vocabulary.
template <typename Word>
struct ApcValue {
  std::int64_t value;
  std::string_view name;
  Word word;
};

// The word `value` is in `table`, `otherwise` for a number it lacks.
template <typename Word, std::size_t N>
constexpr Word WordOfApc(const std::array<ApcValue<Word>, N>& table, std::int64_t value,
                         Word otherwise) {
  for (const auto& row : table) {
    if (row.value == value) return row.word;
  }
  return otherwise;
}

// APC PowerNet-MIB upsBasicOutputStatus.
inline constexpr std::array<ApcValue<OutputSource>, 28> kApcOutputStatuses = {{
    {1, "unknown", OutputSource::kOther},
    {2, "onLine", OutputSource::kNormal},
    {3, "onBattery", OutputSource::kBattery},
    {4, "onSmartBoost", OutputSource::kBooster},
    {5, "timedSleeping", OutputSource::kNone},
    {6, "softwareBypass", OutputSource::kBypass},
    {7, "off", OutputSource::kNone},
    {8, "rebooting", OutputSource::kOther},
    {9, "switchedBypass", OutputSource::kBypass},
    {10, "hardwareFailureBypass", OutputSource::kBypass},
    {11, "sleepingUntilPowerReturn", OutputSource::kNone},
    {12, "onSmartTrim", OutputSource::kReducer},
    {13, "ecoMode", OutputSource::kBypass},
    {14, "hotStandby", OutputSource::kOther},
    {15, "onBatteryTest", OutputSource::kBattery},
    {16, "emergencyStaticBypass", OutputSource::kBypass},
    {17, "staticBypassStandby", OutputSource::kOther},
    {18, "powerSavingMode", OutputSource::kOther},
    {19, "spotMode", OutputSource::kOther},
    {20, "eConversion", OutputSource::kNormal},
    {21, "chargerSpotmode", OutputSource::kOther},
    {22, "inverterSpotmode", OutputSource::kOther},
    {23, "activeLoad", OutputSource::kOther},
    {24, "batteryDischargeSpotmode", OutputSource::kOther},
    {25, "inverterStandby", OutputSource::kOther},
    {26, "chargerOnly", OutputSource::kOther},
    {27, "distributedEnergyReserve", OutputSource::kOther},
    {28, "selfTest", OutputSource::kOther},
}};

// APC PowerNet-MIB upsBasicBatteryStatus. A battery in a fault condition,
// or none at all, cannot carry the load when the mains fail: "depleted" in
// RFC 1628's words.
inline constexpr std::array<ApcValue<BatteryStatus>, 5> kApcBatteryStatuses = {{
    {1, "unknown", BatteryStatus::kUnknown},
    {2, "batteryNormal", BatteryStatus::kNormal},
    {3, "batteryLow", BatteryStatus::kLow},
    {4, "batteryInFaultCondition", BatteryStatus::kDepleted},
    {5, "noBatteryPresent", BatteryStatus::kDepleted},
}};

// APC PowerNet-MIB upsAdvBatteryReplaceIndicator.
inline constexpr std::int64_t kApcBatteryNeedsReplacing = 2;

// APC PowerNet-MIB upsAdvInputLineFailCause: why the UPS last went to
// battery, in the MIB's own words.
inline constexpr std::array<std::string_view, 10> kApcTransferCauses = {"noTransfer",
                                                                        "highLineVoltage",
                                                                        "brownout",
                                                                        "blackout",
                                                                        "smallMomentarySag",
                                                                        "deepMomentarySag",
                                                                        "smallMomentarySpike",
                                                                        "largeMomentarySpike",
                                                                        "selfTest",
                                                                        "rateOfVoltageChange"};

constexpr OutputSource SourceOfApc(std::int64_t value) {
  return WordOfApc(kApcOutputStatuses, value, OutputSource::kOther);
}

constexpr BatteryStatus BatteryStatusOfApc(std::int64_t value) {
  return WordOfApc(kApcBatteryStatuses, value, BatteryStatus::kUnknown);
}

// The cause's word; nothing for a number the MIB does not define.
constexpr std::optional<std::string_view> TransferCauseOfApc(std::int64_t value) {
  if (value < 1 || value > static_cast<std::int64_t>(kApcTransferCauses.size())) {
    return std::nullopt;
  }
  return kApcTransferCauses[static_cast<std::size_t>(value - 1)];
}

}  // namespace upsprobe
