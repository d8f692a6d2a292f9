/*
 * Tests the interval timer built by `timer`, which yields the clock's current instant once per
 * interval. ScriptedClock lets a test set the time before each pull and see which deadlines the
 * timer sleeps until, so the grid arithmetic is checked without any waiting. The TestClock runs
 * check the same behaviour as virtual time advances. Each pull sleeps until the next grid deadline
 * and then reads the clock again, so a tick's value is the time after the sleep, not the deadline.
 * A failed or cancelled sleep ends the sequence for good, and an interval of zero or less is
 * rejected when the timer is built.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Platform/Core/AsyncSequence.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Clocks/OffsetInstant.h"
#include "Sources/Clocks/TestClock.h"
#include "Sources/Clocks/_AsyncTimerSequence.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"
#include "Tests/Sources/Clocks/SerialRun.h"

using namespace std::chrono_literals;
using namespace pelk::core;
using pelk::clocks::TestClock;
using pelk::clocks::timer;
using pelk::concurrency_extras::megaYield;
using pelk::test::runMain;
using pelk::test::runSerial;

namespace {

// A clock whose time the test sets and whose sleeps return at once without moving it: a clock
// whose sleeps come back late. It records every deadline it is asked to sleep until, and can
// fail its next sleep as a cancelled task's would.
class ScriptedClock {
 public:
  using Duration = pelk::core::Duration;
  using Instant = pelk::clocks::OffsetInstant<Duration, ScriptedClock>;

  // Held through `state`, so any copy of the clock, such as one kept by the timer, reads and
  // writes the same fields as the test's copy.
  struct State {
    Duration now{0};
    std::vector<Duration> deadlines;
    bool failNextSleep = false;
  };

  Instant now() const { return Instant{state->now}; }
  Duration minimumResolution() const { return 0ns; }
  // The optional tolerance is ignored; the sleep neither waits nor moves `now`.
  awaitable<void> sleepUntil(Instant deadline, std::optional<Duration> = std::nullopt) const {
    return recordSleep(state, deadline.offset);
  }

  std::shared_ptr<State> state = std::make_shared<State>();

 private:
  // Static and taking the shared pointer by value, so the coroutine frame keeps its own copy of
  // the state and no `this`. The state then outlives the clock object if that goes first. The
  // deadline is recorded before the failure check, so a failing sleep still counts.
  static awaitable<void> recordSleep(std::shared_ptr<State> state, Duration deadline) {
    state->deadlines.push_back(deadline);
    // Clearing the flag here means only one sleep fails for each time the test sets it.
    if (std::exchange(state->failNextSleep, false)) throw CancellationError();
    co_return;
  }
};

// Checks at compile time that the timer's type satisfies the AsyncSequence concept.
static_assert(pelk::core::AsyncSequence<decltype(timer(ScriptedClock(), 1s))>);

}  // namespace

// Deadlines stay on the grid of the previous deadline plus whole intervals; after a stall the
// missed ticks collapse into one that is due at once, the last grid point before `now`.
TEST(Timer, DeadlinesStayOnTheGridAfterAStall) {
  struct Case {
    const char* name;
    Duration interval;
    std::vector<Duration> nowBeforeEachPull;
    std::vector<Duration> expectedDeadlines;
  };
  // Worked case, stalled between grid points: the first pull at -1 s sleeps until 0 s. At 3.5 s
  // the points 1 s to 3 s are all past, so one deadline at 3 s, due at once, replaces them, and
  // the next pull, still at 3.5 s, waits for 4 s. On a grid point, 3 s, the last point before it
  // is 2 s. With 250 ms steps, the pull at 1 s gets 750 ms.
  const std::vector<Case> cases = {
      {"on time", 1s, {0s, 1s, 2s}, {1s, 2s, 3s}},
      {"consumer early", 1s, {0s, 500ms, 500ms}, {1s, 2s, 3s}},
      {"stalled between grid points", 1s, {-1s, 3500ms, 3500ms}, {0s, 3s, 4s}},
      {"stalled onto a grid point", 1s, {-1s, 3s, 3s}, {0s, 2s, 3s}},
      {"fractional interval", 250ms, {0s, 1s, 1s}, {250ms, 750ms, 1s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runMain([&c]() -> awaitable<void> {
      ScriptedClock clock;
      auto sequence = timer(clock, c.interval);
      auto ticks = sequence.makeAsyncIterator();
      // Each pull sees the time set here, because the scripted sleep returns without moving the
      // clock.
      for (const Duration now : c.nowBeforeEachPull) {
        clock.state->now = now;
        const auto tick = co_await ticks.next();
        EXPECT_TRUE(tick.has_value());
        if (tick) {
          EXPECT_EQ(tick->offset, now);  // the time read after the sleep
        }
      }
      EXPECT_EQ(clock.state->deadlines, c.expectedDeadlines);
    });
  }
}

TEST(Timer, AFailedSleepStopsTheTimerForGood) {
  runMain([]() -> awaitable<void> {
    ScriptedClock clock;
    auto sequence = timer(clock, 1s);
    auto ticks = sequence.makeAsyncIterator();
    EXPECT_TRUE((co_await ticks.next()).has_value());
    clock.state->failNextSleep = true;
    // The second sleep throws CancellationError, which the timer turns into the end of the
    // sequence instead of passing it on.
    EXPECT_FALSE((co_await ticks.next()).has_value());
    EXPECT_FALSE((co_await ticks.next()).has_value());
    EXPECT_EQ(clock.state->deadlines.size(), 2u);  // the last call did not sleep
  });
}

TEST(Timer, RefusesAnIntervalWithoutAGrid) {
  // Zero and negative intervals give no grid that moves forward, so building the timer throws
  // before any pull.
  for (const Duration interval : {Duration(0ns), Duration(-1ns), Duration(-1s)}) {
    SCOPED_TRACE(interval.count());
    EXPECT_THROW(timer(ScriptedClock(), interval), std::invalid_argument);
  }
}

using TimerOnTestClock = pelk::test::SerialExecutorTest;

TEST_F(TimerOnTestClock, TicksOneIntervalAfterTheFirstPullAndCatchesUpAfterAStall) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto sequence = timer(clock, 1s);
    // The iterator sits in a shared pointer so the spawned pulls and the test use one iterator
    // whose lifetime is not tied to any lambda.
    auto ticks = std::make_shared<decltype(sequence.makeAsyncIterator())>(sequence.makeAsyncIterator());
    auto pull = [ticks] {
      return spawn(globalExecutor(), [ticks]() -> awaitable<std::optional<Duration>> {
        const auto tick = co_await ticks->next();
        co_return tick ? std::optional<Duration>(tick->offset) : std::nullopt;
      });
    };
    auto first = pull();
    // The first pull was made at 0 s, so its deadline is 1 s; at 999 ms it is still sleeping.
    co_await clock->advance(999ms);
    EXPECT_FALSE(first.isFinished());
    co_await clock->advance(1ms);
    EXPECT_EQ(co_await first.value(), 1s);
    // Nobody pulls while the clock moves on to 3.5 s.
    co_await clock->advance(2500ms);
    // This pull's deadline, 3 s, the last grid point before 3.5 s, is already past. It finishes
    // with no clock advance, only a yield, and returns the time read, 3.5 s.
    auto caughtUp = pull();
    co_await megaYield();
    EXPECT_TRUE(caughtUp.isFinished());
    EXPECT_EQ(co_await caughtUp.value(), 3500ms);
    // The grid goes on from 3 s, so the next deadline is 4 s, half a second away.
    auto backOnGrid = pull();
    co_await clock->advance(499ms);
    EXPECT_FALSE(backOnGrid.isFinished());
    co_await clock->advance(1ms);
    EXPECT_EQ(co_await backOnGrid.value(), 4s);
  });
}

TEST_F(TimerOnTestClock, CancellingTheConsumerEndsTheSequenceWithoutAnError) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto sequence = timer(clock, 1s);
    auto ticks = std::make_shared<decltype(sequence.makeAsyncIterator())>(sequence.makeAsyncIterator());
    auto consumer = spawn(globalExecutor(), [ticks]() -> awaitable<bool> {
      const auto tick = co_await ticks->next();
      co_return tick.has_value();
    });
    // Lets the consumer start and reach its sleep toward 1 s before it is cancelled.
    co_await megaYield();
    consumer.cancel();
    // Cancellation ends the pull with an empty result instead of an error.
    EXPECT_FALSE(co_await consumer.value());
    EXPECT_FALSE((co_await ticks->next()).has_value());
    co_await clock->checkSuspension();  // the stopped timer no longer sleeps
  });
}
