#pragma once

#include "Sources/Clocks/AnyClock.h"

namespace pelk::clocks {

// The suspending-clock entry of a ClockEnvironment: by default the real clock that stops while
// the machine sleeps (CLOCK_MONOTONIC), made once per process and never destroyed.
// Thread-safety: defaultValue may be called from any thread.
struct SuspendingClockKey {
  static AnyClock<> defaultValue();
};

}  // namespace pelk::clocks
