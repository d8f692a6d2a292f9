#pragma once

#include <ctime>

#include "Platform/Core/Duration.h"

namespace pelk::clocks {

// The resolution the system reports for one of its clocks (clock_getres); one nanosecond when it
// reports none.
core::Duration clockResolution(clockid_t clock) noexcept;

}  // namespace pelk::clocks
