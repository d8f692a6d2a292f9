#include "Sources/Clocks/ContinuousClockKey.h"

#include <memory>

#include "Platform/Core/ContinuousClock.h"
#include "Sources/Clocks/ClockResolution.h"
#include "Sources/Clocks/RuntimeClock.h"

namespace pelk::clocks {

AnyClock<> ContinuousClockKey::defaultValue() {
  // Never destroyed: tasks on pool threads may still sleep on it while the process exits.
  static const auto* clock =
      new AnyClock<>(RuntimeClock(std::make_shared<core::ContinuousClock>(), clockResolution(CLOCK_BOOTTIME)));
  return *clock;
}

}  // namespace pelk::clocks
