/*
 * Tests TaskLocal, a value bound by withValue that follows the running coroutine instead of the
 * thread. The tests check that a binding survives hops between executors, reaches spawned children
 * but not detached tasks, stays separate for tasks interleaved on one thread, and is undone when
 * the operation returns or throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskLocal.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using pelk::test::runMain;

namespace {
// Every test here shares this. Each test expects the earlier ones to have left it at "none", so a
// binding that is not undone would break the tests after it.
TaskLocal<std::string> requestID{"none"};
}

TEST(TaskLocal, FollowsTheTaskAcrossThreadsAndIntoChildren) {
  runMain([]() -> awaitable<void> {
    const std::string value = "r1";
    auto body = [&]() -> awaitable<void> {
      const auto before = std::this_thread::get_id();
      // Hop to the pool and back several times: each resumption must see the binding.
      auto hop = []() -> awaitable<void> {
        EXPECT_EQ(requestID.get(), "r1");
        co_await yield();
        EXPECT_EQ(requestID.get(), "r1");
      };
      for (int i = 0; i < 20; ++i) co_await runOn(globalExecutor(), hop);
      EXPECT_EQ(std::this_thread::get_id(), before);
      auto read = []() -> awaitable<std::string> { co_return requestID.get(); };
      // spawn passes the binding on to the child, so it reads "r1". spawnDetached starts without
      // it and sees the default "none".
      auto child = spawn(globalExecutor(), read);
      const auto inherited = co_await child.value();
      EXPECT_EQ(inherited, "r1");
      auto detachedTask = spawnDetached(globalExecutor(), read);
      const auto detached = co_await detachedTask.value();
      EXPECT_EQ(detached, "none");
    };
    co_await requestID.withValue(value, body);
    EXPECT_EQ(requestID.get(), "none");
  });
}

TEST(TaskLocal, InterleavedTasksOnOneThreadKeepTheirOwnValues) {
  runMain([]() -> awaitable<void> {
    // Each task binds its own value and checks it after each of ten yields. It returns false if
    // the other task's value was ever seen.
    auto make = [](std::string value) {
      return spawn(mainExecutor(), [value]() -> awaitable<bool> {
        co_return co_await requestID.withValue(value, [&]() -> awaitable<bool> {
          bool ok = true;
          for (int i = 0; i < 10; ++i) {
            co_await yield();  // the other task runs its own step on this thread meanwhile
            ok = ok && requestID.get() == value;
          }
          co_return ok;
        });
      });
    };
    auto a = make("a");
    auto b = make("b");
    const bool aKept = co_await a.value();
    const bool bKept = co_await b.value();
    EXPECT_TRUE(aKept);
    EXPECT_TRUE(bKept);
  });
}

TEST(TaskLocal, BindingIsUndoneWhenTheOperationThrows) {
  // This is the synchronous form: the throw must unbind before it propagates. Nested bindings
  // answer with the innermost value, which is "inner" here.
  EXPECT_THROW(requestID.withValue("sync", []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(requestID.get(), "none");
  EXPECT_EQ(requestID.withValue("outer", [] { return requestID.withValue("inner", [] { return requestID.get(); }); }),
            "inner");
  runMain([]() -> awaitable<void> {
    try {
      // The throw comes after a yield, so the binding has to be undone on a later resumption and
      // not only on the synchronous path.
      co_await requestID.withValue("async", []() -> awaitable<void> {
        co_await yield();
        throw std::runtime_error("y");
      });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(requestID.get(), "none");
  });
}
