#pragma once

#include <chrono>

#include "Platform/Core/Clock.h"

namespace pelk::core {

// Monotonic time that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
struct BootTimeClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootTimeClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Monotonic time that stops while the machine sleeps (CLOCK_MONOTONIC).
using SuspendingTimeClock = std::chrono::steady_clock;

// Real time, waited for with Asio timers on the I/O thread. The waiting task resumes on its own
// executor. Thread-safety: stateless; any task may sleep on one instance at the same time.
template <class ChronoClock>
class RealClock final : public Clock {
 public:
  Duration now() const override { return ChronoClock::now().time_since_epoch(); }
  awaitable<void> sleepUntil(Duration deadline) override;
};

using ContinuousClock = RealClock<BootTimeClock>;
using SuspendingClock = RealClock<SuspendingTimeClock>;

extern template class RealClock<BootTimeClock>;
extern template class RealClock<SuspendingTimeClock>;

}  // namespace pelk::core
