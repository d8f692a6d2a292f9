/*
 * Supplies ProcessStopper's real pauses, each blocking the calling thread.
 */
#include "Tools/launchctl/SteadyStopClock.h"

#include <thread>

namespace pelk::launchctl {

void SteadyStopClock::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace pelk::launchctl
