/*
 * Tests ImmediateClock, whose sleepUntil sets the current time to the deadline at once, in
 * whichever direction it lies, and then yields so that ready work can run. A cancelled sleeper
 * throws CancellationError and leaves the time unchanged. Each test runs under runSerial, so the
 * spawned tasks run at predictable points.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Clocks/ImmediateClock.h"
#include "Tests/Sources/Clocks/SerialRun.h"

using namespace std::chrono_literals;
using namespace pelk::core;
using pelk::clocks::ImmediateClock;
using pelk::test::runSerial;
using Instant = ImmediateClock<>::Instant;

using ImmediateClockTest = pelk::test::SerialExecutorTest;

TEST_F(ImmediateClockTest, SleepSetsNowToTheDeadlineEvenBackwards) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<ImmediateClock<>>(Instant{5s});
    EXPECT_EQ(clock->minimumResolution(), 0s);
    const Instant earlier{2s};
    // The deadline of 2s is earlier than now at 5s, yet the time still moves to it.
    co_await clock->sleepUntil(earlier);
    EXPECT_EQ(clock->now().offset, 2s);
    const Instant later{1h};
    // The second argument does not change where the time lands.
    co_await clock->sleepUntil(later, 1s);
    EXPECT_EQ(clock->now().offset, 1h);
    // The shared instance returned by immediate() starts at zero and is not moved by the test's
    // own clock.
    EXPECT_EQ(ImmediateClock<>::immediate()->now().offset, 0s);
  });
}

// The yield pass after the time moves lets work woken by it run before the sleeper goes on.
TEST_F(ImmediateClockTest, SleepLetsReadyWorkRunBeforeReturning) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<ImmediateClock<>>();
    auto ran = std::make_shared<bool>(false);
    // The spawned task is only queued at this point; it runs during the sleep's yield pass.
    spawn(globalExecutor(), [ran]() -> awaitable<void> {
      *ran = true;
      co_return;
    });
    const Instant until{1s};
    co_await clock->sleepUntil(until);
    EXPECT_TRUE(*ran);
  });
}

TEST_F(ImmediateClockTest, SleepInACancelledTaskThrowsAndLeavesNowAlone) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<ImmediateClock<>>(Instant{5s});
    auto task = spawn(globalExecutor(), [clock]() -> awaitable<void> {
      const Instant until{9s};
      co_await clock->sleepUntil(until);
    });
    // The task is cancelled right after being spawned, so its sleep throws and the clock stays at
    // 5s.
    task.cancel();
    EXPECT_THROW(co_await task.value(), CancellationError);
    EXPECT_EQ(clock->now().offset, 5s);
  });
}
