/*
 * Turns the resolution the system reports for a clock into a core::Duration that is never zero.
 */
#include "Sources/Clocks/ClockResolution.h"

#include <chrono>

namespace pelk::clocks {

core::Duration clockResolution(clockid_t clock) noexcept {
  timespec resolution{};
  // A failed query and a zero resolution both fall back to one tick.
  if (clock_getres(clock, &resolution) != 0) return core::Duration(1);
  const auto value = std::chrono::seconds(resolution.tv_sec) + std::chrono::nanoseconds(resolution.tv_nsec);
  return value > core::Duration::zero() ? core::Duration(value) : core::Duration(1);
}

}  // namespace pelk::clocks
