#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using namespace std::chrono_literals;
using pelk::test::ManualClock;
using pelk::test::runMain;

// The clock the other suites' time-dependent tests stand on: it must wake sleepers in deadline
// order, at their own deadlines, and let cancellation through.
TEST(ManualClock, WakesSleepersInDeadlineOrderAtTheirDeadlines) {
  runMain([]() -> awaitable<void> {
    auto clock = std::make_shared<ManualClock>();
    pelk::test::SharedClockOverride useIt(clock);
    std::vector<std::pair<int, Duration>> woke;
    auto sleeper = [&](int name, Duration d) {
      return spawn(mainExecutor(), [&, name, d]() -> awaitable<void> {
        co_await sleep(d);
        woke.emplace_back(name, clock->now());
      });
    };
    auto a = sleeper(1, 2s), b = sleeper(2, 1s), c = sleeper(3, 1s), d = sleeper(4, 10s);
    co_await clock->advance(3s);
    EXPECT_EQ(woke, (std::vector<std::pair<int, Duration>>{{2, 1s}, {3, 1s}, {1, 2s}}));
    EXPECT_EQ(clock->now(), 3s);
    EXPECT_EQ(clock->pendingSleeps(), 1u);
    d.cancel();
    EXPECT_THROW(co_await d.value(), CancellationError);
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  });
}

// Sleepers on the global pool are woken by the test's task on the main thread while they may
// still be queueing their sleep: nothing may touch the sleeping frame once the sleep is queued
// (the sanitizer builds catch a write into a freed frame here), and cancellation at any moment
// still ends the sleep.
TEST(ManualClock, PoolSleepersWokenOrCancelledAtOnceTouchNoFreedFrame) {
  runMain([]() -> awaitable<void> {
    auto clock = std::make_shared<ManualClock>();
    std::vector<Task<int>> sleepers;
    for (int t = 0; t < 8; ++t) {
      sleepers.push_back(spawn(globalExecutor(), [clock]() -> awaitable<int> {
        for (int i = 0; i < 100; ++i) co_await clock->sleep(1ns);
        co_return 100;
      }));
    }
    auto allDone = [&] {
      for (auto& sleeper : sleepers) {
        if (!sleeper.isFinished()) return false;
      }
      return true;
    };
    while (!allDone()) co_await clock->advance(1ns);
    for (auto& sleeper : sleepers) {
      const int slept = co_await sleeper.value();
      EXPECT_EQ(slept, 100);
    }

    int cancelled = 0;
    for (int i = 0; i < 200; ++i) {
      auto sleeper = spawn(globalExecutor(), [clock]() -> awaitable<void> { co_await clock->sleep(1h); });
      for (int k = 0; k < i % 4; ++k) co_await yield();
      sleeper.cancel();
      try {
        co_await sleeper.value();
      } catch (const CancellationError&) {
        ++cancelled;
      }
    }
    EXPECT_EQ(cancelled, 200);
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  });
}
