/*
 * Tests ActorIsolated, which holds one value and runs each awaited operation on it in turn. The
 * checks cover what a throwing factory, mutation or replacement leaves behind, that operations
 * from many tasks never overlap, and that an awaitable stays usable after its handle is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/ActorIsolated.h"
#include "Tests/Sources/ConcurrencyExtras/Failure.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::concurrency_extras;
using namespace pelk::core;
using pelk::test::Failure;
using pelk::test::runMain;

TEST(ActorIsolated, FactoryThatThrowsMakesNoActor) {
  // The factory runs in the constructor, so its exception leaves the constructor and no actor
  // exists.
  EXPECT_THROW(ActorIsolated<int>([]() -> int { throw Failure(); }), Failure);
}

TEST(ActorIsolated, WithValueKeepsChangesMadeBeforeAThrowAndSetValueKeepsTheOldOnThrow) {
  runMain([]() -> awaitable<void> {
    ActorIsolated<std::string> actor(std::string("a"));
    // withValue passes the stored string by reference and hands back the closure's result, here a
    // copy of the appended string.
    auto appended = co_await actor.withValue([](std::string& s) { return s += "b"; });
    EXPECT_EQ(appended, "ab");

    bool threw = false;
    try {
      co_await actor.withValue([](std::string& s) {
        s += "c";
        throw Failure();
      });
    } catch (const Failure&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    auto afterThrow = co_await actor.value();
    // The `c` appended before the throw is kept, because withValue does not roll back.
    EXPECT_EQ(afterThrow, "abc");

    threw = false;
    try {
      // The factory runs before anything is stored, so when it throws the old value stays.
      co_await actor.setValue([]() -> std::string { throw Failure(); });
    } catch (const Failure&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    auto afterFailedSet = co_await actor.value();
    EXPECT_EQ(afterFailedSet, "abc");

    std::string z = "z";
    co_await actor.setValue(std::move(z));
    auto replaced = co_await actor.value();
    EXPECT_EQ(replaced, "z");
  });
}

TEST(ActorIsolated, OperationsFromManyTasksRunOneAtATime) {
  constexpr int tasks = 8;
  constexpr int rounds = 500;
  auto total = runMain([]() -> awaitable<int> {
    ActorIsolated<int> actor(0);
    std::vector<Task<void>> running;
    for (int t = 0; t < tasks; ++t) {
      // Each task captures a copy of the handle; the total only comes out right because the copies
      // share one value.
      running.push_back(spawn(globalExecutor(), [actor]() -> awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
          // A read-modify-write in two steps would lose updates if two operations overlapped.
          co_await actor.withValue([](int& value) {
            const int read = value;
            value = read + 1;
          });
        }
      }));
    }
    for (auto& task : running) co_await task.value();
    co_return co_await actor.value();
  });
  // 8 tasks of 500 increments each give 4000.
  EXPECT_EQ(total, tasks * rounds);
}

TEST(ActorIsolated, AnAwaitableOutlivesTheHandleItCameFrom) {
  auto value = runMain([]() -> awaitable<int> {
    // The temporary actor is destroyed at the end of this statement, before the awaitable is
    // awaited.
    awaitable<int> pending = ActorIsolated<int>(7).value();
    co_return co_await std::move(pending);
  });
  EXPECT_EQ(value, 7);
}
