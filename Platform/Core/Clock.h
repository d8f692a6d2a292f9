#pragma once

#include <memory>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"

namespace pelk::core {

// What every delay in the program waits on. An instant is the time since the clock's own origin.
// The process-wide clock (shared()) is a real clock; tests put a test clock in its place so that
// polls, debounces, back-offs and heartbeats run without real waiting.
//
// Thread-safety: implementations may be used from any task on any thread, and the sleeping task
// may be cancelled from any thread. shared() and setShared() may be called from any thread; the
// process-wide slot is never destroyed, so tasks may still sleep while the process exits.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Duration now() const = 0;

  // Suspends the calling task until `deadline`; a deadline already passed returns without
  // suspending. Throws CancellationError when the task is cancelled before the call (a passed
  // deadline included) or while it waits.
  virtual awaitable<void> sleepUntil(Duration deadline) = 0;

  awaitable<void> sleep(Duration duration) { return sleepUntil(now() + duration); }

  static std::shared_ptr<Clock> shared();
  static void setShared(std::shared_ptr<Clock> clock);
};

// Sleeps on the shared clock; throws CancellationError when the task is cancelled.
awaitable<void> sleep(Duration duration);

// Sleeps on the shared clock without throwing: returns false when the sleep was cut short by the
// task's cancellation (or the task was already cancelled), true when the time passed.
awaitable<bool> sleepNoThrow(Duration duration);

}  // namespace pelk::core
