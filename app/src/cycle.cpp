#include "cycle.h"

#include <ctime>

#include "readout/lines.h"
#include "ups/catalogue.h"

namespace upsprobe {

namespace {

// Shows the busy cursor for its lifetime and forces the arrow afterwards.
class BusyCursor {
 public:
  explicit BusyCursor(ProbeView& view) : view_(view) { view_.SetScreenCursor(ScreenCursor::Busy); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() {
    try {
      view_.SetScreenCursor(ScreenCursor::Arrow);
    } catch (...) {
      // Nothing more can be done for the cursor.
    }
  }

 private:
  ProbeView& view_;
};

}  // namespace

bool RunProbeCycle(ProbeView& view, const SNMPQuery& query) {
  const BusyCursor cursor(view);
  try {
    view.ClearLines();
    view.AppendLine(TimeLine(std::time(nullptr)));
    tSNMPRec request{"", kCommunity, view.HostText()};
    for (std::size_t row = 0; row + 1 < kReadings.size(); ++row) {
      request.OID = kReadings[row].oid;
      const std::string value = query(request);
      view.AppendLine(ReadoutLine(kReadings[row], value));
    }
    request.OID = kReadings.back().oid;
    const auto runtime = RuntimeLine(query(request));
    if (!runtime) return false;
    view.AppendLine(*runtime);
    return true;
  } catch (...) {
    // A reading that cannot go on stops quietly with what it has shown.
    return false;
  }
}

}  // namespace upsprobe
