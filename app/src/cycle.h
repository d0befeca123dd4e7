// One reading of the UPS as the window makes it: nine SNMP queries, one
// after another, turned into the ten-line read-out, written to the view
// as each value comes.
#pragma once

#include <functional>
#include <string>

#include "engine/query.h"

namespace upsprobe {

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
