/*
 * Tests TestClock: sleepers registered with sleepUntil or sleep wake only when advance or run
 * moves the time to or past their deadline. Wake-ups come in deadline order, ties in registration
 * order, and each is followed by a yield pass. checkSuspension reports whether any sleep is
 * pending. Most tests use runSerial, spawn sleepers that append a Wake to a shared log, drive the
 * clock from the test body, and compare the logs. One test uses real time for run's timeout, and
 * one runs without the serial switch so that pool threads are involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Clocks/RunTimeoutMessage.h"
#include "Sources/Clocks/SuspensionError.h"
#include "Sources/Clocks/TestClock.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"
#include "Sources/Helpers/_Clock.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Tests/Sources/Clocks/ReportLog.h"
#include "Tests/Sources/Clocks/SerialRun.h"

using namespace std::chrono_literals;
using namespace pelk::core;
using pelk::clocks::SuspensionError;
using pelk::clocks::TestClock;
using pelk::concurrency_extras::megaYield;
using pelk::test::runMain;
using pelk::test::runSerial;
using Instant = TestClock<>::Instant;

namespace {

using TestClockTest = pelk::test::SerialExecutorTest;

// One wake-up as the sleeper saw it: who, and the clock's time right then.
struct Wake {
  // Names the sleeper, so that the order of wake-ups can be checked.
  std::string name;
  // The clock's time as the sleeper read it right after waking, not its deadline.
  Duration now;
  friend bool operator==(const Wake&, const Wake&) = default;
};
using WakeLog = std::vector<Wake>;

// Spawns a task that sleeps until `deadline` and then logs its wake-up. Several tests drop the
// returned task, and their logs show it runs anyway.
Task<void> sleeper(std::shared_ptr<TestClock<>> clock, std::shared_ptr<WakeLog> log, std::string name,
                   Duration deadline) {
  // The captures are by value, so the task keeps the clock and log alive even after the caller's
  // copies go away.
  return spawn(globalExecutor(), [clock, log, name, deadline]() -> awaitable<void> {
    const Instant until{deadline};
    co_await clock->sleepUntil(until);
    log->push_back({name, clock->now().offset});
  });
}

// Whether the task ended by throwing CancellationError.
awaitable<bool> endsCancelled(Task<void> task) {
  // Only CancellationError counts as cancelled; a normal end gives false, and any other exception
  // propagates to the caller.
  try {
    co_await task.value();
  } catch (const CancellationError&) {
    co_return true;
  }
  co_return false;
}

// Turns checkSuspension's SuspensionError into true. The tests rely on that error being thrown
// while a sleep is pending and not otherwise.
awaitable<bool> suspensionPending(std::shared_ptr<TestClock<>> clock) {
  try {
    co_await clock->checkSuspension();
  } catch (const SuspensionError&) {
    co_return true;
  }
  co_return false;
}

}  // namespace

// Sleepers are spawned out of deadline order, so the log shows sorting by deadline; the two 1s
// sleepers then wake in the order they were spawned.
TEST_F(TestClockTest, WakesInDeadlineOrderThenInTheOrderSleepsBegan) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto log = std::make_shared<WakeLog>();
    sleeper(clock, log, "two", 2s);
    sleeper(clock, log, "first one", 1s);
    sleeper(clock, log, "second one", 1s);
    // The advance goes to 3s even though the last deadline is 2s.
    co_await clock->advance(3s);
    EXPECT_EQ(*log, (WakeLog{{"first one", 1s}, {"second one", 1s}, {"two", 2s}}));
    EXPECT_EQ(clock->now().offset, 3s);
  });
}

// Each wake-up is followed by a yield pass, so a woken task's next sleep is registered before
// the advance looks for the next deadline.
TEST_F(TestClockTest, WokenWorkSleepsAgainWithinTheSameAdvance) {
  // The chain's second sleep, at 1.5s, is registered during the same advance, before the late
  // sleeper's 2s deadline, so it wakes in between.
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto log = std::make_shared<WakeLog>();
    spawn(globalExecutor(), [clock, log]() -> awaitable<void> {
      const Instant first{1s};
      co_await clock->sleepUntil(first);
      log->push_back({"chain", clock->now().offset});
      const Instant second{1500ms};
      co_await clock->sleepUntil(second);
      log->push_back({"chain", clock->now().offset});
    });
    sleeper(clock, log, "late", 2s);
    co_await clock->advance(3s);
    EXPECT_EQ(*log, (WakeLog{{"chain", 1s}, {"chain", 1500ms}, {"late", 2s}}));
  });
}

// The clock starts at 5s. A deadline at 5s stays pending, while a deadline of 2s returns at once,
// and the time is not moved back.
TEST_F(TestClockTest, DeadlineAtNowWaitsForTheNextAdvanceAndOneBeforeNowReturnsAtOnce) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>(Instant{5s});
    auto log = std::make_shared<WakeLog>();
    sleeper(clock, log, "at now", 5s);
    sleeper(clock, log, "past", 2s);
    co_await megaYield();
    EXPECT_EQ(*log, (WakeLog{{"past", 5s}}));
    EXPECT_TRUE(co_await suspensionPending(clock));
    // An advance by zero is enough to wake the sleep whose deadline is the current time.
    co_await clock->advance(0s);
    EXPECT_EQ(*log, (WakeLog{{"past", 5s}, {"at now", 5s}}));
    EXPECT_EQ(clock->now().offset, 5s);
  });
}

// Advancing to an earlier instant or by a negative duration leaves the clock at 5s and wakes
// nothing.
TEST_F(TestClockTest, TimeNeverGoesBack) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>(Instant{5s});
    auto log = std::make_shared<WakeLog>();
    sleeper(clock, log, "six", 6s);
    const Instant earlier{3s};
    co_await clock->advance(earlier);
    EXPECT_EQ(clock->now().offset, 5s);
    co_await clock->advance(-1s);
    EXPECT_EQ(clock->now().offset, 5s);
    EXPECT_TRUE(log->empty());
    const Instant six{6s};
    co_await clock->advance(six);
    EXPECT_EQ(*log, (WakeLog{{"six", 6s}}));
  });
}

TEST_F(TestClockTest, CheckSuspensionFailsOnlyWhileASleepIsPending) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto log = std::make_shared<WakeLog>();
    EXPECT_FALSE(co_await suspensionPending(clock));
    sleeper(clock, log, "five", 5s);
    // This stops at 4s, one second short of the 5s deadline, so the sleep is still pending.
    co_await clock->advance(4s);
    EXPECT_EQ(clock->now().offset, 4s);
    EXPECT_TRUE(co_await suspensionPending(clock));
    co_await clock->advance(1s);
    EXPECT_EQ(*log, (WakeLog{{"five", 5s}}));
    EXPECT_FALSE(co_await suspensionPending(clock));
  });
}

TEST_F(TestClockTest, CancellingASleeperRemovesItsSleepAndThrows) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto log = std::make_shared<WakeLog>();
    auto cancelled = sleeper(clock, log, "cancelled", 1s);
    sleeper(clock, log, "kept", 2s);
    // Both sleepers register before the cancel, so the cancel has a registered sleep to remove.
    co_await megaYield();
    cancelled.cancel();
    EXPECT_TRUE(co_await endsCancelled(cancelled));
    co_await clock->advance(2s);
    EXPECT_EQ(*log, (WakeLog{{"kept", 2s}}));
    // The cancelled sleep was removed rather than left pending.
    EXPECT_FALSE(co_await suspensionPending(clock));
  });
}

TEST_F(TestClockTest, SleepingInACancelledTaskThrowsWithoutWaiting) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto task = spawn(globalExecutor(), [clock]() -> awaitable<void> {
      // The check comes first, so the task is already cancelled before it reaches the sleep; no
      // sleep is ever registered.
      checkCancellation();
      const Instant until{1s};
      co_await clock->sleepUntil(until);
    });
    task.cancel();
    EXPECT_TRUE(co_await endsCancelled(task));
    EXPECT_FALSE(co_await suspensionPending(clock));
  });
}

// As the library clock: seconds from now, fraction kept.
TEST_F(TestClockTest, LibraryClockSleepIsSecondsFromNow) {
  // Through the _Clock interface, sleep takes seconds from now: 10s + 1.5s = 11.5s, and 1499ms
  // brings the clock only to 11.499s.
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>(Instant{10s});
    std::shared_ptr<pelk::helpers::_Clock> library = clock;
    auto woke = std::make_shared<Duration>(-1s);
    spawn(globalExecutor(), [library, clock, woke]() -> awaitable<void> {
      co_await library->sleep(1.5);
      *woke = clock->now().offset;
    });
    co_await clock->advance(1499ms);
    EXPECT_EQ(*woke, -1s);
    co_await clock->advance(1ms);
    EXPECT_EQ(*woke, 11500ms);
  });
}

// Runs with runMain and no fixture, so the serial switch is never turned on. NaN, the infinities,
// ±1e300 and 9.3e9 all lie beyond about 9.22e9 seconds, which per the description test is the
// largest span the duration can hold.
TEST(TestClockLibrarySleep, RefusesSecondsThatAreNoDuration) {
  const std::vector<double> refused = {std::nan(""), std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(), 1e300, -1e300, 9.3e9};
  for (const double seconds : refused) {
    SCOPED_TRACE(seconds);
    runMain([seconds]() -> awaitable<void> {
      auto clock = std::make_shared<TestClock<>>();
      EXPECT_THROW(co_await clock->sleep(seconds), std::invalid_argument);
    });
  }
}

// Near either end of the duration's range a deadline or target that does not fit would wrap
// around to an instant before `now`: a sleep would end at once and an advance would do nothing.
TEST_F(TestClockTest, SleepsAndAdvancesPastTheLastInstantAreRefused) {
  // The decade is 3653 days, about 3.16e8 seconds. A 9.2e9-second sleep fits the range by itself
  // but not once it is added to that start, and advancing by the maximum from there overflows as
  // well.
  constexpr Duration decade = std::chrono::hours(24 * 3653);
  struct Case {
    const char* name;
    Duration start;
    double sleepSeconds;
    Duration advanceBy;
  };
  const std::vector<Case> cases = {
      {"late clock, far deadline", decade, 9.2e9, Duration::max()},
      {"early clock, far past", -decade, -9.2e9, Duration::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runSerial([&c]() -> awaitable<void> {
      auto clock = std::make_shared<TestClock<>>(Instant{c.start});
      EXPECT_THROW(co_await clock->sleep(c.sleepSeconds), std::invalid_argument);
      // The pending 1s sleep shows that the refused advance neither moved the time nor woke
      // anything.
      auto pending = spawn(globalExecutor(), [clock]() -> awaitable<void> { co_await clock->sleep(1.0); });
      co_await megaYield();
      EXPECT_THROW(co_await clock->advance(c.advanceBy), std::invalid_argument);
      EXPECT_EQ(clock->now().offset, c.start);
      EXPECT_TRUE(co_await suspensionPending(clock));
      // The pending sleeper is cancelled so that it does not outlive the run.
      pending.cancel();
      EXPECT_TRUE(co_await endsCancelled(pending));
    });
  }
}

// The looping task sleeps three times, at 2s, 4s and 6s, and the five-second sleeper falls between
// them. Run keeps advancing until nothing is pending, so the clock ends at 6s, not 10s.
TEST_F(TestClockTest, RunAdvancesThroughEverySleepInTurn) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto log = std::make_shared<WakeLog>();
    sleeper(clock, log, "five", 5s);
    spawn(globalExecutor(), [clock, log]() -> awaitable<void> {
      for (int i = 0; i < 3; ++i) {
        co_await clock->sleep(2.0);
        log->push_back({"every two", clock->now().offset});
      }
    });
    co_await clock->run(10s);
    EXPECT_EQ(*log, (WakeLog{{"every two", 2s}, {"every two", 4s}, {"five", 5s}, {"every two", 6s}}));
    EXPECT_EQ(clock->now().offset, 6s);
  });
}

// With no sleep pending, run does not move the time at all.
TEST_F(TestClockTest, RunWithNothingPendingReturnsAtOnce) {
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    co_await clock->run(10s);
    EXPECT_EQ(clock->now().offset, 0s);
  });
}

// The one test on real time: run's give-up is real time by design. A task that sleeps again
// after every wake-up never lets run finish; after the time-out its pending sleep ends with
// CancellationError, so the task ends, and run returns instead of throwing.
TEST_F(TestClockTest, RunGivesUpAfterItsTimeoutAndCancelsThePendingSleeps) {
  // The looping task sleeps again after every wake-up, so there is always a pending sleep.
  runSerial([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    auto forever = spawn(globalExecutor(), [clock]() -> awaitable<void> {
      for (;;) co_await clock->sleep(1.0);
    });
    const pelk::test::LoggingReporter reporter;
    std::uint64_t runLine = 0;
    auto runBriefly = [clock, &runLine]() -> awaitable<void> {
      // Records the line of the run call below, because the report is expected to carry the
      // location of that call.
      runLine = __LINE__ + 1;
      co_await clock->run(100ms);
    };
    std::vector<pelk::issue_reporting::IssueReporter> reporters{reporter};
    auto scoped = pelk::issue_reporting::withIssueReporters(std::move(reporters), runBriefly);
    co_await std::move(scoped);
    const std::vector<pelk::test::ClockReport> expected{
        {pelk::clocks::runTimeoutMessage(100ms), "Clocks/TestClockTests", runLine, 0}};
    auto reports = reporter.log->taken();
    // The column is zeroed and left out of the comparison; only the message, file and line are
    // checked.
    for (auto& report : reports) report.column = 0;
    EXPECT_EQ(reports, expected);
    // Run advanced the clock at least once before giving up.
    EXPECT_GT(clock->now().offset, 0s);
    // The give-up ends the sleeps pending at that moment. Real time may run out just after a
    // wake-up, before the looping task has gone back to sleep: its next sleep is then not
    // pending yet, is not ended, and stays pending after run returns.
    co_await megaYield();
    if (!forever.isFinished()) {
      EXPECT_TRUE(co_await suspensionPending(clock)) << "the looping task is neither ended nor asleep";
      forever.cancel();
    }
    EXPECT_TRUE(co_await endsCancelled(forever));
    EXPECT_FALSE(co_await suspensionPending(clock));
  });
}

// Without the serial switch: sleepers on pool threads, some cancelled from the test's thread
// while others are woken. Every sleeper ends, either woken or cancelled, and none is left behind.
TEST(TestClockThreads, SleepersWokenAndCancelledFromOtherThreadsAllEnd) {
  // There is no serial switch here, so the tasks run on pool threads. Deadlines are 10 × (i mod
  // 16) ms, from 0ms to 150ms, and the 200ms advance passes all of them.
  runMain([]() -> awaitable<void> {
    auto clock = std::make_shared<TestClock<>>();
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 64; ++i) {
      tasks.push_back(spawn(globalExecutor(), [clock, i]() -> awaitable<void> {
        const Instant until{std::chrono::milliseconds(10 * (i % 16))};
        co_await clock->sleepUntil(until);
        EXPECT_GE(clock->now(), until);
      }));
    }
    // Cancels every third task, which is 22 of the 64, while the others wait to be woken.
    for (int i = 0; i < 64; i += 3) tasks[i].cancel();
    co_await clock->advance(200ms);
    for (auto& task : tasks) {
      try {
        // Cancellation is the only error swallowed here; anything else still fails the test.
        co_await task.value();
      } catch (const CancellationError&) {
      }
    }
    // Every sleep was either woken or removed by cancellation, so none is left pending.
    EXPECT_FALSE(co_await suspensionPending(clock));
  });
}
