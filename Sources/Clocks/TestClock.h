#pragma once

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/ContinuousClock.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/UniqueFunction.h"
#include "Sources/Clocks/DurationProtocol.h"
#include "Sources/Clocks/FirstToFinish.h"
#include "Sources/Clocks/OffsetInstant.h"
#include "Sources/Clocks/RunTimeoutMessage.h"
#include "Sources/Clocks/SuspensionError.h"
#include "Sources/Clocks/SuspensionID.h"
#include "Sources/Clocks/Sync.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"
#include "Sources/Helpers/_Clock.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::clocks {

// A clock whose time moves only when a test moves it. Code under test sleeps on it as on any
// clock; the test then advances it, and every sleep whose deadline is reached wakes, one at a
// time, in deadline order (equal deadlines in the order their sleeps began), with `now` at the
// sleeper's own deadline and a full yield pass (megaYield) after each wake-up, so woken work runs
// before the next. A deadline equal to `now` waits for the next advance; one before `now` returns
// at once. Time never goes back. Yield passes are what let tasks that are about to sleep register
// first: run yield-dependent code under the main-serial-executor switch for a reproducible order.
//
// It is also the library clock (helpers::_Clock), so placed in helpers::setClock it drives every
// library delay.
//
// Thread-safety: one recursive lock guards `now` and the pending sleeps; no sleeper is woken while
// it is held. Any number of tasks may sleep at once, from any thread, and be cancelled from any
// thread (the sleep then throws core::CancellationError and leaves nothing behind); advances and
// `run` are driven from one task at a time. `setMinimumResolution` is for before the clock is
// shared. A sleep in progress keeps the clock's state alive.
template <DurationProtocol D = core::Duration>
class TestClock final : public helpers::_Clock {
 public:
  using Duration = D;
  using Instant = OffsetInstant<D, TestClock>;

  explicit TestClock(Instant now) : state_(std::make_shared<State>(now)) {}
  TestClock()
    requires std::same_as<D, core::Duration>
      : TestClock(Instant{}) {}

  Instant now() const {
    return sync(state_->lock, [this]() noexcept { return state_->now; });
  }

  D minimumResolution() const { return minimumResolution_; }
  void setMinimumResolution(D value) { minimumResolution_ = value; }

  // Waits until an advance reaches `deadline`. The tolerance is ignored.
  core::awaitable<void> sleepUntil(Instant deadline, std::optional<D> /*tolerance*/ = std::nullopt) {
    return sleepOn(state_, deadline);
  }

  // Sleeps until `now` (read at the call) plus `seconds`. A count of seconds that is not finite or
  // does not fit a duration, or a deadline past the last instant the clock can hold, is refused
  // with std::invalid_argument, thrown by the call.
  core::awaitable<void> sleep(double seconds) override {
    return sleepOn(state_, checkedAdvance(now(), DurationTraits<D>::fromSeconds(seconds)));
  }

  // Moves time forward by `by`, waking due sleepers on the way. A negative duration changes
  // nothing (after one yield pass). A target past the last instant the clock can hold is refused
  // with std::invalid_argument, and time stays where it is.
  core::awaitable<void> advance(D by) { return advanceBy(state_, by); }

  // Moves time forward to `to`, waking due sleepers on the way. An instant before `now` changes
  // nothing (after one yield pass).
  core::awaitable<void> advance(Instant to) { return advanceTo(state_, to); }

  // Advances to each pending deadline in turn until no sleep is left. Gives up after `timeout` of
  // real time: the sleeps still pending then end with core::CancellationError and an issue is
  // reported at `location`. Never throws.
  core::awaitable<void> run(core::Duration timeout,
                            issue_reporting::SourceLocation location = issue_reporting::SourceLocation::current()) {
    return runOn(state_, timeout, location);
  }

  // Throws SuspensionError when, after a yield pass, sleeps are still pending.
  core::awaitable<void> checkSuspension() { return checkSuspensionOn(state_); }

 private:
  // The element of a sleep's stream: there is none, so the stream can only end.
  struct Never {
   private:
    Never() = default;
  };
  using Stream = core::AsyncThrowingStream<Never>;

  struct Suspension {
    SuspensionID id;
    Instant deadline;
    typename Stream::Continuation continuation;
  };

  struct State {
    explicit State(Instant now) : now(now) {}
    Instant now;
    std::recursive_mutex lock;
    std::vector<Suspension> suspensions;  // in the order the sleeps began, until sorted
  };

  static core::awaitable<void> sleepOn(std::shared_ptr<State> state, Instant deadline) {
    core::checkCancellation();
    const auto id = SuspensionID::random();
    std::optional<Stream> stream;
    {
      std::lock_guard lock(state->lock);
      if (!(deadline < state->now)) {
        stream.emplace(core::BufferingPolicy::unbounded(), [&](typename Stream::Continuation continuation) {
          state->suspensions.push_back(Suspension{id, deadline, std::move(continuation)});
        });
      }
    }
    if (!stream) co_return;
    // The stream ends normally when an advance wakes this sleep or when the task is cancelled,
    // and with CancellationError when `run` gives up.
    bool cancelled = false;
    try {
      auto iterator = stream->makeAsyncIterator();
      while (co_await iterator.next()) {
      }
      cancelled = core::isCancelled();
    } catch (const core::CancellationError&) {
      cancelled = true;
    }
    if (!cancelled) co_return;
    {
      std::lock_guard lock(state->lock);
      std::erase_if(state->suspensions, [&](const Suspension& suspension) { return suspension.id == id; });
    }
    throw core::CancellationError();
  }

  // `from` advanced by `by`. A sum the duration type cannot hold would wrap around (to an instant
  // before `now`, which the clock takes for "at once"), so it is refused.
  static Instant checkedAdvance(Instant from, D by) {
    if constexpr (requires { D::max(); D::min(); }) {
      if (D::zero() < by ? D::max() - by < from.offset : from.offset < D::min() - by) {
        throw std::invalid_argument("an instant beyond the range of the test clock");
      }
    }
    return from.advanced(by);
  }

  static core::awaitable<void> advanceBy(std::shared_ptr<State> state, D by) {
    Instant target;
    {
      std::lock_guard lock(state->lock);
      target = checkedAdvance(state->now, by);
    }
    co_await advanceTo(state, target);
  }

  static core::awaitable<void> advanceTo(std::shared_ptr<State> state, Instant target) {
    for (;;) {
      {
        std::lock_guard lock(state->lock);
        if (target < state->now) break;
      }
      co_await concurrency_extras::megaYield();
      std::optional<typename Stream::Continuation> woken;
      {
        std::lock_guard lock(state->lock);
        auto& suspensions = state->suspensions;
        std::stable_sort(suspensions.begin(), suspensions.end(),
                         [](const Suspension& a, const Suspension& b) { return a.deadline < b.deadline; });
        if (suspensions.empty() || target < suspensions.front().deadline) {
          state->now = target;
        } else {
          state->now = suspensions.front().deadline;
          woken.emplace(std::move(suspensions.front().continuation));
          suspensions.erase(suspensions.begin());
        }
      }
      if (!woken) {
        co_await concurrency_extras::megaYield();
        co_return;
      }
      // Outside the lock: the sleeper may resume on another thread at once.
      woken->finish();
    }
    co_await concurrency_extras::megaYield();
  }

  static core::awaitable<void> checkSuspensionOn(std::shared_ptr<State> state) {
    co_await concurrency_extras::megaYield();
    std::lock_guard lock(state->lock);
    if (!state->suspensions.empty()) throw SuspensionError();
  }

  // Real time, on the continuous clock: the test clock's own time is what fails to move on.
  static core::awaitable<void> giveUpAfter(std::shared_ptr<State> state, core::Duration timeout) {
    const auto realClock = std::make_shared<core::ContinuousClock>();
    const auto deadline = realClock->now() + timeout;
    co_await realClock->sleepUntil(deadline);
    std::vector<typename Stream::Continuation> pending;
    {
      std::lock_guard lock(state->lock);
      for (const auto& suspension : state->suspensions) pending.push_back(suspension.continuation);
    }
    for (const auto& continuation : pending) continuation.finish(std::make_exception_ptr(core::CancellationError()));
    throw core::CancellationError();
  }

  static core::awaitable<void> driveUntilIdle(std::shared_ptr<State> state) {
    co_await concurrency_extras::megaYield();
    for (;;) {
      std::optional<Instant> next;
      {
        std::lock_guard lock(state->lock);
        if (!state->suspensions.empty()) next = state->suspensions.front().deadline;
      }
      if (!next) co_return;
      core::checkCancellation();
      D by;
      {
        std::lock_guard lock(state->lock);
        by = state->now.duration(*next);
      }
      co_await advanceBy(state, by);
    }
  }

  static core::awaitable<void> runOn(std::shared_ptr<State> state, core::Duration timeout,
                                     issue_reporting::SourceLocation location) {
    core::UniqueFunction<core::awaitable<void>()> giveUp = [state, timeout] { return giveUpAfter(state, timeout); };
    core::UniqueFunction<core::awaitable<void>()> drive = [state] { return driveUntilIdle(state); };
    auto race = firstToFinish(std::move(giveUp), std::move(drive));
    const auto [order, giveUpError, driveError] = co_await std::move(race);
    const auto& firstError = order[0] == 0 ? giveUpError : driveError;
    if (!firstError) co_return;
    std::string message = runTimeoutMessage(timeout);
    issue_reporting::reportIssue(std::move(message), issue_reporting::IssueSeverity::error, location);
  }

  D minimumResolution_ = D::zero();
  std::shared_ptr<State> state_;
};

}  // namespace pelk::clocks
