#include "Platform/Core/ContinuousClock.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/dispatch.hpp>

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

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

// One sleep. The timer lives on the I/O thread and is only touched there; cancellation posts
// its cancel to the same thread, after the wait that was posted before it.
template <class ChronoClock>
struct Sleeper : std::enable_shared_from_this<Sleeper<ChronoClock>> {
  explicit Sleeper(typename ChronoClock::time_point deadline) : timer(ioExecutor(), deadline) {}
  asio::basic_waitable_timer<ChronoClock> timer;
};

}  // namespace

template <class ChronoClock>
awaitable<void> RealClock<ChronoClock>::sleepUntil(Duration deadline) {
  checkCancellation();
  auto sleeper = std::make_shared<Sleeper<ChronoClock>>(typename ChronoClock::time_point(deadline));
  std::optional<CancellationRegistration> registration;
  co_await withContinuation<void>([&](TaskContinuation<void> continuation) {
    asio::dispatch(ioExecutor(), [sleeper, continuation = std::move(continuation)]() mutable {
      sleeper->timer.async_wait(
          [continuation = std::move(continuation)](const boost::system::error_code&) mutable { continuation.resume(); });
    });
    registration.emplace(onCancel([sleeper] { asio::post(ioExecutor(), [sleeper] { sleeper->timer.cancel(); }); }));
  });
  checkCancellation();
}

template class RealClock<BootTimeClock>;
template class RealClock<SuspendingTimeClock>;

namespace {
std::mutex sharedClockMutex;
std::shared_ptr<Clock>& sharedClockSlot() {
  static std::shared_ptr<Clock> clock = std::make_shared<ContinuousClock>();
  return clock;
}
}  // namespace

std::shared_ptr<Clock> Clock::shared() {
  std::lock_guard lock(sharedClockMutex);
  return sharedClockSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(sharedClockMutex);
  sharedClockSlot() = std::move(clock);
}

awaitable<void> sleep(Duration duration) { co_await Clock::shared()->sleep(duration); }

awaitable<bool> sleepNoThrow(Duration duration) {
  try {
    co_await Clock::shared()->sleep(duration);
  } catch (const CancellationError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace pelk::core
