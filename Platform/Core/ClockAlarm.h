#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Duration.h"
#include "Platform/Core/Task.h"

namespace pelk::core {

class Clock;

// One call on the main executor at a moment of a clock: what a view that rests between its
// motions sleeps on until the next one, so that it asks for no frame meanwhile and a test clock
// drives it. Setting it again replaces the pending call, and cancelling or destroying it drops the
// call: a replaced or dropped call never runs, not even when its sleep had already ended and the
// sleeping task was about to resume (a clock may resume a sleep whose cancellation came after
// its deadline), and a later setting runs only at its own deadline.
//
// Thread-safety: main executor only (set, cancel and destroy it there; the call runs there).
class ClockAlarm {
 public:
  ClockAlarm() = default;
  ~ClockAlarm();
  ClockAlarm(const ClockAlarm&) = delete;
  ClockAlarm& operator=(const ClockAlarm&) = delete;

  // Calls `fire` once `clock` reaches `deadline` (at once, on a later turn, for a deadline
  // already passed). The alarm is no longer pending when `fire` runs, which may set it again.
  void set(std::shared_ptr<Clock> clock, Duration deadline, std::function<void()> fire);
  void cancel();
  bool pending() const noexcept { return sleep_.has_value(); }

 private:
  static awaitable<void> ring(std::shared_ptr<Clock> clock, Duration deadline, std::weak_ptr<ClockAlarm*> alarm,
                              std::uint64_t setting);

  // Read by the sleeping task, on the main executor, to tell whether the alarm still exists.
  const std::shared_ptr<ClockAlarm*> self_ = std::make_shared<ClockAlarm*>(this);
  std::optional<Task<void>> sleep_;
  std::function<void()> fire_;
  std::uint64_t setting_ = 0;  // counts the settings and cancellations: a sleep rings only for its own
};

}  // namespace pelk::core
