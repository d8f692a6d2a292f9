#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/ContinuousClock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/IOStepExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using namespace std::chrono_literals;
using pelk::test::runMain;

// The real clocks are tested for what no test clock can show: how a sleep hands its task to the
// I/O thread and back. How long a sleep lasts is left to the benchmarks.

namespace {

struct ClockCase {
  std::string name;
  std::shared_ptr<Clock> clock;
};

std::vector<ClockCase> realClocks() {
  return {{"continuous", std::make_shared<ContinuousClock>()}, {"suspending", std::make_shared<SuspendingClock>()}};
}

// Where the sleeping task runs, and so which thread arms the timer: a pool thread, the I/O
// thread that also fires it, or the main thread.
struct ExecutorCase {
  std::string name;
  asio::any_io_executor (*executor)();
};

std::vector<ExecutorCase> sleepingExecutors() {
  return {{"pool", [] { return asio::any_io_executor(globalExecutor()); }},
          {"I/O thread", [] { return asio::any_io_executor(ioStepExecutor()); }},
          {"main", [] { return asio::any_io_executor(mainExecutor()); }}};
}

}  // namespace

TEST(RealClock, ADeadlineAlreadyPassedReturnsWithoutSuspending) {
  for (const auto& c : realClocks()) {
    SCOPED_TRACE(c.name);
    runMain([clock = c.clock]() -> awaitable<void> {
      // A job queued before the sleep runs first only if the sleep gives up the main executor.
      bool queuedJobRan = false;
      MainExecutor::enqueue([&] { queuedJobRan = true; });
      co_await clock->sleepUntil(clock->now() - 1s);
      co_await clock->sleep(0ns);
      co_await clock->sleep(-5s);
      EXPECT_FALSE(queuedJobRan);
      while (!queuedJobRan) co_await yield();
    });
  }
}

TEST(RealClock, ACancelledTaskThrowsEvenForAPassedDeadline) {
  for (const auto& c : realClocks()) {
    SCOPED_TRACE(c.name);
    runMain([clock = c.clock]() -> awaitable<void> {
      auto task = spawn(mainExecutor(), [clock]() -> awaitable<int> {
        int thrown = 0;
        for (Duration duration : {Duration(24h), Duration(0), Duration(-1)}) {
          try {
            co_await clock->sleep(duration);
          } catch (const CancellationError&) {
            ++thrown;
          }
        }
        co_return thrown;
      });
      co_await yield();
      task.cancel();
      const int thrown = co_await task.value();
      EXPECT_EQ(thrown, 3);
    });
  }
}

// Timers that are due at once resume their task on another thread while the sleeping call is
// still handing the wait over: nothing may touch the sleeping frame after the hand-off (the
// sanitizer builds catch a write into a freed frame here).
TEST(RealClock, SleepsDueAtOnceTouchNoFreedFrameOnAnyThread) {
  for (const auto& c : realClocks()) {
    for (const auto& e : sleepingExecutors()) {
      SCOPED_TRACE(c.name + " on " + e.name);
      const int woke = runMain([clock = c.clock, executor = e.executor]() -> awaitable<int> {
        std::vector<Task<int>> sleepers;
        for (int t = 0; t < 8; ++t) {
          sleepers.push_back(spawn(executor(), [clock]() -> awaitable<int> {
            int count = 0;
            for (int i = 0; i < 150; ++i) {
              for (Duration duration : {Duration(0), Duration(1), Duration(1us), Duration(20us)}) {
                co_await clock->sleep(duration);
                ++count;
              }
            }
            co_return count;
          }));
        }
        int total = 0;
        for (auto& sleeper : sleepers) total += co_await sleeper.value();
        co_return total;
      });
      EXPECT_EQ(woke, 8 * 150 * 4);
    }
  }
}

// Cancellation may arrive before the sleep registered, between registering and queueing the
// wait, or while the timer runs, whichever thread armed the timer: every one of them ends the
// sleep with CancellationError.
TEST(RealClock, CancellationEndsTheSleepWheneverItArrives) {
  for (const auto& c : realClocks()) {
    for (const auto& e : sleepingExecutors()) {
      SCOPED_TRACE(c.name + " on " + e.name);
      const int cancelled = runMain([clock = c.clock, executor = e.executor]() -> awaitable<int> {
        int count = 0;
        for (int i = 0; i < 300; ++i) {
          auto sleeper = spawn(executor(), [clock]() -> awaitable<void> { co_await clock->sleep(24h); });
          for (int k = 0; k < i % 4; ++k) co_await yield();
          sleeper.cancel();
          try {
            co_await sleeper.value();
          } catch (const CancellationError&) {
            ++count;
          }
        }
        co_return count;
      });
      EXPECT_EQ(cancelled, 300);
    }
  }
}
