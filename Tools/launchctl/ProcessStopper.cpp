#include "Tools/launchctl/ProcessStopper.h"

#include <signal.h>

namespace pelk::launchctl {

ProcessStopper::ProcessStopper(ProcessControl& control, StopClock& clock, Timing timing)
    : control_(control), clock_(clock), timing_(timing) {}

bool ProcessStopper::waitUntilGone(const ProcessIdentity& process, std::chrono::milliseconds grace) {
  const auto deadline = clock_.now() + grace;
  for (;;) {
    if (control_.isGone(process)) return true;
    if (clock_.now() >= deadline) return false;
    clock_.pause(timing_.pollInterval);
  }
}

ProcessStopper::Outcome ProcessStopper::stop(const ProcessIdentity& process) {
  if (!control_.signal(process, SIGTERM)) return Outcome::stopped;
  if (waitUntilGone(process, timing_.termGrace)) return Outcome::stopped;
  // It may have ended between the last check and now; then there is nothing left to kill.
  if (!control_.signal(process, SIGKILL)) return Outcome::stopped;
  return waitUntilGone(process, timing_.killGrace) ? Outcome::killed : Outcome::stillRunning;
}

}  // namespace pelk::launchctl
