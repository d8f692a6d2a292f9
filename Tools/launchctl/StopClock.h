#pragma once

#include <chrono>

namespace pelk::launchctl {

// The time source of ProcessStopper's bounded waits, replaceable so that tests drive the waits
// without sleeping. Implementations say their own thread-safety.
class StopClock {
 public:
  virtual ~StopClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Lets `duration` pass (the real clock blocks the calling thread for it).
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace pelk::launchctl
