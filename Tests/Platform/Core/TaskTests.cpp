/*
 * Tests Task and cooperative cancellation by running each scenario as a coroutine on the main loop
 * through runMain. Tasks are spawned on the pool (globalExecutor) or on the main executor. The
 * tests check that awaiting a value resumes the caller on its own executor, that errors and
 * CancellationError reach the awaiter, and that cancellation stays set once made. They also check
 * that cancellation reaches children made with spawnChild but not tasks made with spawn. Several
 * tasks sleep for a day, so a cancellation that never arrived would hang the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using namespace std::chrono_literals;
using pelk::test::runMain;

TEST(Task, ValueHopsToAnotherExecutorAndBack) {
  auto value = runMain([]() -> awaitable<int> {
    const auto mainThread = std::this_thread::get_id();
    auto task = spawn(globalExecutor(), [mainThread]() -> awaitable<int> {
      EXPECT_NE(std::this_thread::get_id(), mainThread);
      EXPECT_FALSE(MainExecutor::isCurrent());
      co_return 42;
    });
    const int first = co_await task.value();
    const int second = co_await task.value();  // a finished task answers every waiter
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    EXPECT_TRUE(MainExecutor::isCurrent());
    co_return first + second;
  });
  // Both awaits of the same task give 42, so the result is 84.
  EXPECT_EQ(value, 84);
}

TEST(Task, ValueRethrowsTheTasksError) {
  EXPECT_THROW(runMain([]() -> awaitable<void> {
                 auto task = spawn(globalExecutor(), []() -> awaitable<int> {
                   // The co_return after the throw is never reached; it is only there to make the
                   // lambda a coroutine.
                   throw std::runtime_error("boom");
                   co_return 0;
                 });
                 co_await task.value();
               }),
               std::runtime_error);
}

TEST(Task, CancellationReachesASleepingTask) {
  runMain([]() -> awaitable<void> {
    std::atomic<bool> started{false};
    auto sleeper = spawn(globalExecutor(), [&]() -> awaitable<void> {
      started = true;
      co_await sleep(24h);
    });
    while (!started) co_await yield();
    // Cancelling only after the task has begun makes the cancellation hit the sleep, not stop the
    // task before it starts.
    sleeper.cancel();
    EXPECT_THROW(co_await sleeper.value(), CancellationError);
    EXPECT_TRUE(sleeper.isCancelled());
  });
}

TEST(Task, CancellationIsSticky) {
  runMain([]() -> awaitable<void> {
    auto task = spawn(mainExecutor(), []() -> awaitable<std::vector<bool>> {
      std::vector<bool> seen;
      seen.push_back(co_await sleepNoThrow(24h));  // cut short
      seen.push_back(co_await sleepNoThrow(1ns));  // already cancelled: does not wait
      seen.push_back(isCancelled());
      co_return seen;
    });
    // The yield lets the task reach its first sleep before cancel is called.
    co_await yield();
    task.cancel();
    const auto seen = co_await task.value();
    // sleepNoThrow returns false when cut short. The second call is false too because the
    // cancellation is still set, and isCancelled then reports true.
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
  });
}

TEST(Task, ChildrenAreCancelledWithTheirParentButUnstructuredTasksAreNot) {
  runMain([]() -> awaitable<void> {
    // The parent, on the pool, hands its two tasks to this one through a lock.
    struct Started {
      std::mutex mutex;
      std::optional<Task<void>> child;
      std::optional<Task<void>> unstructured;
    } started;
    auto parent = spawn(globalExecutor(), [&]() -> awaitable<void> {
      auto child = spawnChild(globalExecutor(), []() -> awaitable<void> { co_await sleep(24h); });
      auto unstructured = spawn(globalExecutor(), []() -> awaitable<void> { co_await sleep(24h); });
      {
        std::lock_guard lock(started.mutex);
        started.child = child;
        started.unstructured = unstructured;
      }
      // The parent stays suspended here, so cancelling it has a running child to reach.
      co_await child.value();
    });
    auto bothStarted = [&] {
      std::lock_guard lock(started.mutex);
      return started.child && started.unstructured;
    };
    while (!bothStarted()) co_await yield();
    std::unique_lock lock(started.mutex);
    auto child = *started.child;
    auto unstructured = *started.unstructured;
    lock.unlock();
    parent.cancel();
    EXPECT_THROW(co_await parent.value(), CancellationError);
    EXPECT_TRUE(child.isCancelled());
    EXPECT_FALSE(unstructured.isCancelled());
    // Cancelling the parent does not cancel this task, so it is cancelled here; otherwise its
    // day-long sleep would outlast the test.
    unstructured.cancel();
    EXPECT_THROW(co_await unstructured.value(), CancellationError);
  });
}

TEST(Task, AChildOfACancelledTaskStartsCancelled) {
  runMain([]() -> awaitable<void> {
    auto parent = spawn(mainExecutor(), []() -> awaitable<bool> {
      co_await sleepNoThrow(24h);
      // The child is spawned after the parent's sleep was cut short by cancel, so it starts
      // already cancelled and returns true.
      auto child = spawnChild(globalExecutor(), []() -> awaitable<bool> { co_return isCancelled(); });
      co_return co_await child.value();
    });
    co_await yield();
    parent.cancel();
    const bool childSawCancellation = co_await parent.value();
    EXPECT_TRUE(childSawCancellation);
  });
}

TEST(Task, CancellationHandlerRunsAtOnceWhenAlreadyCancelled) {
  runMain([]() -> awaitable<void> {
    auto task = spawn(mainExecutor(), []() -> awaitable<int> {
      co_await sleepNoThrow(24h);
      int calls = 0;
      auto operation = []() -> awaitable<void> { co_return; };
      auto handler = [&] { ++calls; };
      // The task is already cancelled at this point, so the handler is expected to run once at
      // once, which makes calls equal 1.
      co_await withTaskCancellationHandler(operation, handler);
      co_return calls;
    });
    co_await yield();
    task.cancel();
    const int calls = co_await task.value();
    EXPECT_EQ(calls, 1);
  });
}

TEST(Task, RunOnReturnsToTheCallersExecutor) {
  runMain([]() -> awaitable<void> {
    auto onPool = co_await runOn(globalExecutor(), []() -> awaitable<bool> { co_return MainExecutor::isCurrent(); });
    EXPECT_FALSE(onPool);
    EXPECT_TRUE(MainExecutor::isCurrent());
  });
}
