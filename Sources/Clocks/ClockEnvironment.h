#pragma once

#include "Sources/Clocks/AnyClock.h"
#include "Sources/Clocks/ContinuousClockKey.h"
#include "Sources/Clocks/SuspendingClockKey.h"

namespace pelk::clocks {

// The two clocks a view hierarchy hands down to the views and models under it. A window or view
// keeps one and passes it on; a test puts a controlled clock in either entry. Entries that are not
// set are the process's real clocks.
//
// Thread-safety: a plain value; copies share the clocks.
struct ClockEnvironment {
  AnyClock<> continuousClock = ContinuousClockKey::defaultValue();
  AnyClock<> suspendingClock = SuspendingClockKey::defaultValue();
};

}  // namespace pelk::clocks
