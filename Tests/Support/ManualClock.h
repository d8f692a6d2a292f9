#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Core/Clock.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::test {

// A clock whose time moves only when a test advances it. Install it with Clock::setShared (see
// SharedClockOverride) so the code under test sleeps on it. Advancing wakes due sleepers one at a
// time, in deadline order (equal deadlines in the order they began), with `now` equal to each
// sleeper's deadline as it wakes, and lets the woken work run before the next.
//
// Thread-safety: any task on any thread may sleep on it and be cancelled from any thread; advance
// from one task (the test) at a time.
class ManualClock final : public core::Clock {
 public:
  core::Duration now() const override;
  core::awaitable<void> sleepUntil(core::Duration deadline) override;

  core::awaitable<void> advance(core::Duration by);
  core::awaitable<void> advanceTo(core::Duration target);
  std::size_t pendingSleeps() const;

 private:
  struct Sleeper {
    std::uint64_t id;
    core::Duration deadline;
    core::TaskContinuation<void> continuation;
  };
  // One sleep call, as its cancellation handler sees it; guarded by State::mutex.
  struct Sleep {
    std::uint64_t id = 0;
    bool queued = false;
    bool cancelled = false;
  };
  // Shared with the cancellation handlers of pending sleeps, which may outlive a sleep call.
  struct State {
    mutable std::mutex mutex;
    core::Duration now{0};
    std::uint64_t nextID = 1;
    std::vector<Sleeper> sleepers;  // in the order the sleeps began
  };
  static void queueSleep(std::shared_ptr<State> state, std::shared_ptr<Sleep> sleep, core::Duration deadline,
                         core::TaskContinuation<void> continuation);
  static void cancelSleep(const std::shared_ptr<State>& state, const std::shared_ptr<Sleep>& sleep);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Puts a clock in Clock::shared() for a scope and restores the previous one.
class SharedClockOverride {
 public:
  explicit SharedClockOverride(std::shared_ptr<core::Clock> clock) : previous_(core::Clock::shared()) {
    core::Clock::setShared(std::move(clock));
  }
  ~SharedClockOverride() { core::Clock::setShared(previous_); }
  SharedClockOverride(const SharedClockOverride&) = delete;
  SharedClockOverride& operator=(const SharedClockOverride&) = delete;

 private:
  std::shared_ptr<core::Clock> previous_;
};

}  // namespace pelk::test
