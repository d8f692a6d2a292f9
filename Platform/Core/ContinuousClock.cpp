#include "Platform/Core/ContinuousClock.h"

#include <boost/asio/basic_waitable_timer.hpp>

#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::core {

BootTimeClock::time_point BootTimeClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

// One sleep, shared by the waiting task and the cancellation handler, which may run on different
// threads at once: the mutex orders them, so a cancellation that comes before the wait is queued
// marks the sleep, and the wait, finding the mark, ends at once. The wait is queued from the
// sleeping task's own thread rather than from a job posted to the I/O thread: with the reactor's
// timerfd, arming a timer from another thread does not wake the I/O thread, so an idle client's
// periodic sleeps cost one wake-up (the expiry), not two.
template <class ChronoClock>
struct Sleeper {
  explicit Sleeper(typename ChronoClock::time_point deadline) : timer(ioExecutor(), deadline) {}
  std::mutex mutex;
  asio::basic_waitable_timer<ChronoClock> timer;
  bool cancelled = false;
};

template <class ChronoClock>
void cancelSleep(const std::shared_ptr<Sleeper<ChronoClock>>& sleeper) {
  std::lock_guard lock(sleeper->mutex);
  sleeper->cancelled = true;
  sleeper->timer.cancel();
}

template <class ChronoClock>
void startWait(const std::shared_ptr<Sleeper<ChronoClock>>& sleeper, TaskContinuation<void> continuation) {
  std::lock_guard lock(sleeper->mutex);
  if (sleeper->cancelled) {
    continuation.resume();
    return;
  }
  // The handler keeps the sleeper (and so the timer) alive until it has run.
  sleeper->timer.async_wait([sleeper, continuation = std::move(continuation)](const boost::system::error_code&) mutable {
    continuation.resume();
  });
}

}  // namespace

// Once the wait is queued, the timer may fire and resume this task on another thread, which may
// finish it and free this frame before startWait returns: so cancellation is registered first,
// and nothing after the hand-off touches the frame.
template <class ChronoClock>
awaitable<void> RealClock<ChronoClock>::sleepUntil(Duration deadline) {
  checkCancellation();
  if (deadline <= now()) co_return;
  auto sleeper = std::make_shared<Sleeper<ChronoClock>>(typename ChronoClock::time_point(deadline));
  const auto registration = onCancel([sleeper] { cancelSleep(sleeper); });
  auto start = [&sleeper](TaskContinuation<void> continuation) {
    // A copy: the frame that holds `sleeper` may be gone once the wait is queued.
    const auto held = sleeper;
    startWait(held, std::move(continuation));
  };
  co_await withContinuation<void>(start);
  checkCancellation();
}

template class RealClock<BootTimeClock>;
template class RealClock<SuspendingTimeClock>;

namespace {

// Never destroyed: pool tasks may still sleep on the shared clock while exit() runs destructors.
struct SharedClock {
  std::mutex mutex;
  std::shared_ptr<Clock> clock = std::make_shared<ContinuousClock>();
};

SharedClock& sharedClock() {
  static auto* shared = new SharedClock();
  return *shared;
}

}  // namespace

std::shared_ptr<Clock> Clock::shared() {
  auto& shared = sharedClock();
  std::lock_guard lock(shared.mutex);
  return shared.clock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
  auto& shared = sharedClock();
  std::shared_ptr<Clock> previous;
  {
    std::lock_guard lock(shared.mutex);
    previous = std::exchange(shared.clock, std::move(clock));
  }
}

// The clock is named, not a temporary inside co_await (g++ 12 may destroy those twice), and
// kept alive for the whole sleep.
awaitable<void> sleep(Duration duration) {
  const auto clock = Clock::shared();
  co_await clock->sleep(duration);
}

awaitable<bool> sleepNoThrow(Duration duration) {
  const auto clock = Clock::shared();
  try {
    co_await clock->sleep(duration);
  } catch (const CancellationError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace pelk::core
