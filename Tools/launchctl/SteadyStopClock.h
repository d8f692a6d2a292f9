#pragma once

#include "Tools/launchctl/StopClock.h"

namespace pelk::launchctl {

// The steady clock, pausing with a real sleep: the stand-in's own clock. Thread-safe.
class SteadyStopClock : public StopClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void pause(std::chrono::milliseconds duration) override;
};

}  // namespace pelk::launchctl
