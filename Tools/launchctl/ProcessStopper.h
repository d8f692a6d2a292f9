#pragma once

#include <chrono>

#include "Tools/launchctl/ProcessControl.h"
#include "Tools/launchctl/StopClock.h"

namespace pelk::launchctl {

// Stops a process that is not our child (so it cannot be waited for): SIGTERM, then checks every
// `pollInterval` until it is gone; after `termGrace` without an end, SIGKILL and the same checks
// for `killGrace`. Every wait is bounded, so unload never hangs on a process that will not go.
// Blocking; one stop at a time per object.
class ProcessStopper {
 public:
  enum class Outcome {
    stopped,       // ended after SIGTERM (or was already gone)
    killed,        // ignored SIGTERM for termGrace and ended after SIGKILL
    stillRunning,  // outlived SIGKILL by killGrace (stuck in the kernel, say)
  };

  struct Timing {
    std::chrono::milliseconds termGrace{5000};
    std::chrono::milliseconds killGrace{2000};
    std::chrono::milliseconds pollInterval{50};
  };

  ProcessStopper(ProcessControl& control, StopClock& clock, Timing timing);
  ProcessStopper(ProcessControl& control, StopClock& clock) : ProcessStopper(control, clock, Timing{}) {}

  Outcome stop(const ProcessIdentity& process);

 private:
  // True when the process is gone within `grace`.
  bool waitUntilGone(const ProcessIdentity& process, std::chrono::milliseconds grace);

  ProcessControl& control_;
  StopClock& clock_;
  Timing timing_;
};

}  // namespace pelk::launchctl
