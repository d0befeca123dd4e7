// The read-out's lines, as the window shows them and the reader prints
// them: the time line, a line per object, the run-time line.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ups/catalogue.h"

namespace upsprobe {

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

// The line of an object other than the run time: its label, then the value
// and its unit when there is a value, the label alone when not.
std::string ReadoutLine(const ReadingRow& row, const std::string& value);

// The whole read-out of values read at `now`, one per reading row in row
// order: the time line, a line per object, then the run-time line, which a
// run time that is no number of ticks leaves out.
std::vector<std::string> ReadoutLines(std::time_t now, const std::vector<std::string>& values);

}  // namespace upsprobe
