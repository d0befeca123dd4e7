// One reading of the UPS: nine SNMP queries turned into the ten-line
// read-out, written to whatever view the caller gives.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "snmp/snmp.h"

namespace upsprobe {

// The objects read, in read-out order.
enum class ReadingId : std::size_t {
  SysName,
  InputFrequency,
  InputVoltage,
  OutputVoltage,
  OutputLoad,
  OutputCurrent,
  BatteryTemperature,
  BatteryCapacity,
  RunTimeRemaining,
};

// One line of the read-out: the object read, the line's label, and the unit
// put after a non-empty value. `name` identifies the object to programs
// (the reader's machine-readable output).
struct ReadingRow {
  ReadingId id;
  const char* name;
  const char* oid;
  const char* label;
  const char* unit;
};

// MIB-II sysName, then APC PowerNet-MIB (enterprise 318) objects. The last
// one, the remaining run time in TimeTicks, becomes the run-time line.
inline constexpr std::array<ReadingRow, 9> kReadings = {{
    {ReadingId::SysName, "sysName", "1.3.6.1.2.1.1.5.0", "SysName=", ""},
    {ReadingId::InputFrequency, "inputFrequency", "1.3.6.1.4.1.318.1.1.1.3.2.4.0",
     "Input Freq=", "Hz"},
    {ReadingId::InputVoltage, "inputVoltage", "1.3.6.1.4.1.318.1.1.1.3.2.1.0",
     "Input Voltage=", "v"},
    {ReadingId::OutputVoltage, "outputVoltage", "1.3.6.1.4.1.318.1.1.1.4.2.1.0",
     "Output Voltage=", "v"},
    {ReadingId::OutputLoad, "outputLoad", "1.3.6.1.4.1.318.1.1.1.4.2.3.0", "Output Load=", "%"},
    {ReadingId::OutputCurrent, "outputCurrent", "1.3.6.1.4.1.318.1.1.1.4.2.4.0",
     "Output Current=", "A"},
    {ReadingId::BatteryTemperature, "batteryTemperature", "1.3.6.1.4.1.318.1.1.1.2.2.2.0",
     "UPS Temp=", "c"},
    {ReadingId::BatteryCapacity, "batteryCapacity", "1.3.6.1.4.1.318.1.1.1.2.2.1.0",
     "Capacity=", "%"},
    {ReadingId::RunTimeRemaining, "runTimeRemaining", "1.3.6.1.4.1.318.1.1.1.2.2.3.0",
     "Runtime=", ""},
}};

constexpr const ReadingRow& Reading(ReadingId id) {
  return kReadings[static_cast<std::size_t>(id)];
}

// The row that reads `oid`, or nullptr.
const ReadingRow* FindReading(std::string_view oid);

inline constexpr char kCommunity[] = "mirkot";

// `whenTrue` if `condition` holds, else `whenFalse`.
std::string ChooseText(bool condition, const std::string& whenTrue, const std::string& whenFalse);

// "Time=" and the local time of day `now` in the locale's time format
// (LC_TIME).
std::string TimeLine(std::time_t now);

// A run-time value in TimeTicks read as a signed 32-bit decimal: optional
// leading blanks, an optional sign, digits and nothing after them.
std::optional<std::int32_t> ParseTicks(std::string_view value);

// "Runtime=H hour  M min  S sec" for a run-time value, or nothing when the
// value is not a number of ticks.
std::optional<std::string> RuntimeLine(std::string_view value);

enum class ScreenCursor { Busy, Arrow };

// What a reading needs from the window that shows it.
class ProbeView {
 public:
  virtual ~ProbeView() = default;
  virtual std::string HostText() = 0;
  virtual void ClearLines() = 0;
  virtual void AppendLine(const std::string& line) = 0;
  virtual void SetScreenCursor(ScreenCursor cursor) = 0;
};

// Asks one object; GetSNMPValue, or another port and timeout in tests.
using SNMPQuery = std::function<std::string(const tSNMPRec&)>;

// One whole reading: busy cursor, clear, the time line, a line per reading
// row in order, then the arrow cursor again whatever happened. A reading
// that fails shows its label alone. An error, or a run time that is not a
// number, ends the reading where it is and keeps the lines written so far.
// Returns whether the run-time line was written.
bool RunProbeCycle(ProbeView& view, const SNMPQuery& query = GetSNMPValue);

}  // namespace upsprobe
