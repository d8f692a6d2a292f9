#pragma once

#include "Sources/Clocks/AnyClock.h"

namespace pelk::clocks {

// The continuous-clock entry of a ClockEnvironment: by default the real clock that keeps counting
// while the machine sleeps (CLOCK_BOOTTIME), made once per process and never destroyed.
// Thread-safety: defaultValue may be called from any thread.
struct ContinuousClockKey {
  static AnyClock<> defaultValue();
};

}  // namespace pelk::clocks
