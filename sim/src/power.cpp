/*
 * ParseOutage reads "start,duration" in whole seconds. PowerAt gives the power state at a time
 * since start. Before the outage it is the default state. During the outage the charge falls
 * linearly against the full run time. Afterwards it recharges linearly over kRechargeTime from
 * what was left.
 */
#include "sim/power.h"

#include <algorithm>
#include <limits>

#include "base/decimal.h"

namespace upsprobe {

std::optional<Outage> ParseOutage(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto start = ParseDecimal<std::uint32_t>(text.substr(0, comma));
  const auto duration = ParseDecimal<std::uint32_t>(text.substr(comma + 1), 1);
  if (!start || !duration) return std::nullopt;
  return Outage{std::chrono::seconds(*start), std::chrono::seconds(*duration)};
}

PowerState PowerAt(const std::optional<Outage>& outage,
                   std::chrono::steady_clock::duration sinceStart, double fullRunTimeSeconds) {
  PowerState state;
  if (!outage || sinceStart < outage->start) return state;
  using Seconds = std::chrono::duration<double>;
  // At least 1 s, so the divisions below never divide by zero.
  const double full = std::max(fullRunTimeSeconds, 1.0);
  const double sinceFailure = Seconds(sinceStart - outage->start).count();
  const double duration = Seconds(outage->duration).count();
  // Stays true after the power returns, so a later reading still shows a transfer happened.
  state.transferred = true;
  if (sinceFailure < duration) {
    state.onBattery = true;
    // Example: full 3600 s, outage 900 s old: charge 1 - 900/3600 = 0.75, time on battery 90000
    // ticks.
    state.charge = std::max(0.0, 1.0 - sinceFailure / full);
    // Hundredths of a second, as TimeTicks count, capped at the uint32 maximum.
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::centi>>(
                           sinceStart - outage->start)
                           .count();
    state.timeOnBatteryTicks = static_cast<std::uint32_t>(
        std::min<std::int64_t>(ticks, std::numeric_limits<std::uint32_t>::max()));
    return state;
  }
  const double left = std::max(0.0, 1.0 - duration / full);
  // Example: full 3600 s and outage 1800 s leave 0.5; the fraction of kRechargeTime since the
  // power returned is added, up to 1.
  const double recharged = (sinceFailure - duration) / Seconds(kRechargeTime).count();
  state.charge = std::min(1.0, left + recharged);
  return state;
}

}  // namespace upsprobe
