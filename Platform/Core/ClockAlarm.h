#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Duration.h"
#include "Platform/Core/Task.h"

namespace pelk::core {

class Clock;

// One call on the main executor at a moment of a clock: what a view that rests between its
// motions sleeps on until the next one, so that it asks for no frame meanwhile and a test clock
// drives it. Setting it again replaces the pending call; cancelling or destroying it cancels the
// sleep, and a call whose alarm is gone never runs.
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
  static awaitable<void> ring(std::shared_ptr<Clock> clock, Duration deadline, std::weak_ptr<ClockAlarm*> alarm);

  // Read by the sleeping task, on the main executor, to tell whether the alarm still exists.
  const std::shared_ptr<ClockAlarm*> self_ = std::make_shared<ClockAlarm*>(this);
  std::optional<Task<void>> sleep_;
  std::function<void()> fire_;
};

}  // namespace pelk::core
