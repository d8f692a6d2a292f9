/*
 * Tests the switch that sends jobs meant for the global executor to the main thread, where they
 * interleave in a reproducible order. The switch works through enqueueGlobalHook, an atomic slot
 * holding one function, and reads as on whenever any function is in the slot. Both forms of
 * withMainSerialExecutor, plain and awaitable, turn it on for their operation and then restore the
 * earlier setting. The fixture's TearDown turns the switch off so a failed test does not leave
 * later tests routed to the main thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"
#include "Tests/Sources/ConcurrencyExtras/Failure.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::concurrency_extras;
using namespace pelk::core;
using pelk::test::Failure;
using pelk::test::runMain;

namespace {

// Also sends jobs to the main executor but is not the switch's own function, so tests can see how
// the switch treats a function it did not install.
void foreignHook(Job&& job) { MainExecutor::enqueue(std::move(job)); }

class MainSerialExecutor : public ::testing::Test {
 protected:
  void TearDown() override { setUncheckedUseMainSerialExecutor(false); }
};

}  // namespace

TEST_F(MainSerialExecutor, SwitchOwnsTheHookSlot) {
  EXPECT_FALSE(uncheckedUseMainSerialExecutor());
  enqueueGlobalHook.store(&foreignHook);
  EXPECT_TRUE(uncheckedUseMainSerialExecutor());  // on whenever any function is installed
  setUncheckedUseMainSerialExecutor(true);
  // Turning the switch on replaces the foreign function with the switch's own.
  EXPECT_NE(enqueueGlobalHook.load(), &foreignHook);
  EXPECT_TRUE(uncheckedUseMainSerialExecutor());
  setUncheckedUseMainSerialExecutor(false);
  EXPECT_EQ(enqueueGlobalHook.load(), nullptr);

  enqueueGlobalHook.store(&foreignHook);
  // Turning off clears the slot even when it holds a function the switch did not install.
  setUncheckedUseMainSerialExecutor(false);
  EXPECT_EQ(enqueueGlobalHook.load(), nullptr);
}

TEST_F(MainSerialExecutor, GlobalJobsSubmittedWhileOnRunOnTheMainThread) {
  const auto mainThread = std::this_thread::get_id();
  auto threadOf = [] {
    return spawn(globalExecutor(), []() -> awaitable<std::thread::id> { co_return std::this_thread::get_id(); });
  };
  // The task is spawned while the switch is on, so its job goes to the main thread; the one
  // spawned after goes to the pool. runMain drives the main thread so the routed task can finish.
  auto routed = withMainSerialExecutor([&] { return threadOf(); });
  EXPECT_FALSE(uncheckedUseMainSerialExecutor());
  auto pooled = threadOf();
  EXPECT_EQ(runMain([&] { return routed.value(); }), mainThread);
  EXPECT_NE(runMain([&] { return pooled.value(); }), mainThread);
}

TEST_F(MainSerialExecutor, InterleavesGlobalTasksInAReproducibleOrder) {
  auto order = runMain([]() -> awaitable<std::vector<std::string>> {
    co_return co_await withMainSerialExecutor([]() -> awaitable<std::vector<std::string>> {
      std::vector<std::string> order;
      auto worker = [&order](std::string name) {
        return spawn(globalExecutor(), [&order, name]() -> awaitable<void> {
          for (int step = 1; step <= 3; ++step) {
            order.push_back(name + std::to_string(step));
            co_await yield();
          }
        });
      };
      auto a = worker("a");
      auto b = worker("b");
      co_await a.value();
      co_await b.value();
      co_return order;
    });
  });
  // Each yield sends its task to the back of the one serial queue, so the two workers alternate
  // step by step.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
}

TEST_F(MainSerialExecutor, BothFormsRestoreTheSwitchAlsoOnThrow) {
  for (bool wasOn : {false, true}) {
    SCOPED_TRACE(wasOn ? "was on" : "was off");
    setUncheckedUseMainSerialExecutor(wasOn);
    bool onInside = false;
    EXPECT_THROW(withMainSerialExecutor([&] {
                   onInside = uncheckedUseMainSerialExecutor();
                   throw Failure();
                 }),
                 Failure);
    EXPECT_TRUE(onInside);
    EXPECT_EQ(uncheckedUseMainSerialExecutor(), wasOn);

    onInside = false;
    EXPECT_THROW(runMain([&]() -> awaitable<void> {
                   co_await withMainSerialExecutor([&]() -> awaitable<void> {
                     onInside = uncheckedUseMainSerialExecutor();
                     throw Failure();
                     // Unreachable, but it makes the lambda a coroutine, so the throw is stored in
                     // the awaitable and rethrown when awaited rather than leaving the call at
                     // once.
                     co_return;
                   });
                 }),
                 Failure);
    EXPECT_TRUE(onInside);
    EXPECT_EQ(uncheckedUseMainSerialExecutor(), wasOn);

    // Nested calls return their results, 4 + 1, and the outer call still restores the setting.
    EXPECT_EQ(withMainSerialExecutor([] { return withMainSerialExecutor([] { return 4; }) + 1; }), 5);
    EXPECT_EQ(uncheckedUseMainSerialExecutor(), wasOn);
  }
}

TEST_F(MainSerialExecutor, AsyncFormRunsItsOperationOnTheMainExecutor) {
  auto result = runMain([]() -> awaitable<bool> {
    auto onPool = spawn(globalExecutor(), []() -> awaitable<bool> {
      const bool callerOnMain = MainExecutor::isCurrent();
      auto operation = []() -> awaitable<bool> { co_return MainExecutor::isCurrent(); };
      // Called from a pool task, the async form still runs its operation on the main executor.
      const bool operationOnMain = co_await withMainSerialExecutor(operation);
      co_return !callerOnMain && operationOnMain;
    });
    co_return co_await onPool.value();
  });
  EXPECT_TRUE(result);
  EXPECT_FALSE(uncheckedUseMainSerialExecutor());
}
