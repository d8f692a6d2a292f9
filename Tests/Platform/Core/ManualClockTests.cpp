#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Platform/Core/Cancellation.h"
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
