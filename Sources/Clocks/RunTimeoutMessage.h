#pragma once

#include <string>

#include "Platform/Core/Duration.h"

namespace pelk::clocks {

// What TestClock::run reports when sleeps are still pending after `timeout` of real time.
std::string runTimeoutMessage(core::Duration timeout);

}  // namespace pelk::clocks
