/*
 * Tests LockIsolated, shared through the pointer that `make` returns. It guards one value with a
 * lock, gives reads as copies and takes changes through closures. Also tests `sync`, which runs a
 * closure under a given recursive mutex. The checks cover throwing factories and closures, nested
 * calls on one thread, and concurrent increments from several pool tasks.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/ConcurrencyExtras/Sync.h"
#include "Tests/Sources/ConcurrencyExtras/Failure.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::concurrency_extras;
using namespace pelk::core;
using pelk::test::Failure;
using pelk::test::runMain;

namespace {

struct State {
  int count = 0;
  std::string name;
};

}  // namespace

TEST(LockIsolated, FactoryThatThrowsMakesNoInstance) {
  std::shared_ptr<LockIsolated<int>> isolated;
  // The throw leaves `make` before the assignment, so the pointer stays null.
  EXPECT_THROW(isolated = LockIsolated<int>::make([]() -> int { throw Failure(); }), Failure);
  EXPECT_EQ(isolated, nullptr);
}

TEST(LockIsolated, ReadsCopiesOfValueAndMembers) {
  auto isolated = LockIsolated<State>::make(State{3, "three"});
  EXPECT_EQ(isolated->value().count, 3);
  // read takes a member pointer or any function of the value and returns a copy of its result.
  EXPECT_EQ(isolated->read(&State::name), "three");
  EXPECT_EQ(isolated->read([](const State& s) { return s.count * 2; }), 6);
}

TEST(LockIsolated, ChangesMadeBeforeAThrowSurviveAndTheLockIsFreed) {
  auto isolated = LockIsolated<int>::make(1);
  EXPECT_THROW(isolated->withValue([](int& value) {
    value = 2;
    throw Failure();
  }),
               Failure);
  EXPECT_EQ(isolated->value(), 2);

  // The lock is free: another thread can take it.
  auto read = runMain([&]() -> awaitable<int> {
    // The reader runs on the global executor's pool, so a lock left held by the failed withValue
    // would block it.
    auto reader = spawn(globalExecutor(), [&]() -> awaitable<int> { co_return isolated->value(); });
    co_return co_await reader.value();
  });
  EXPECT_EQ(read, 2);
}

TEST(LockIsolated, SetValueThatThrowsKeepsTheOldValue) {
  auto isolated = LockIsolated<std::string>::make(std::string("old"));
  // The factory runs before the store, so its throw leaves the old value.
  EXPECT_THROW(isolated->setValue([]() -> std::string { throw Failure(); }), Failure);
  EXPECT_EQ(isolated->value(), "old");
  isolated->setValue([] { return std::string("new"); });
  EXPECT_EQ(isolated->value(), "new");
  isolated->setValue(std::string("newer"));
  EXPECT_EQ(isolated->value(), "newer");
}

// Worked case: the outer closure sets its value to 10, yet value() inside still reads 0, so the
// closure works on a copy. The inner withValue stores 99 at once, and the outer copy, stored when
// the outer closure returns, replaces it with 10.
TEST(LockIsolated, NestedCallsOnOneThreadDoNotBlockAndTheOuterCopyWins) {
  auto isolated = LockIsolated<int>::make(0);
  int seenInside = -1;
  int returned = isolated->withValue([&](int& outer) {
    outer = 10;
    seenInside = isolated->value();  // the value before the outer operation began
    isolated->withValue([](int& inner) { inner = 99; });
    EXPECT_EQ(isolated->value(), 99);
    return outer + 1;
  });
  EXPECT_EQ(seenInside, 0);
  EXPECT_EQ(returned, 11);
  EXPECT_EQ(isolated->value(), 10);
}

TEST(LockIsolated, ConcurrentUpdatesAreNotLost) {
  auto isolated = LockIsolated<State>::make(State{});
  constexpr int tasks = 8;
  constexpr int rounds = 2000;
  runMain([&]() -> awaitable<void> {
    std::vector<Task<void>> running;
    for (int t = 0; t < tasks; ++t) {
      running.push_back(spawn(globalExecutor(), [&]() -> awaitable<void> {
        for (int i = 0; i < rounds; ++i) isolated->withValue([](State& s) { s.count += 1; });
        co_return;
      }));
    }
    for (auto& task : running) co_await task.value();
  });
  // 8 tasks of 2000 increments give 16000 only if no update is lost.
  EXPECT_EQ(isolated->read(&State::count), tasks * rounds);
}

TEST(Sync, ReturnsTheResultAndReleasesTheLockOnThrow) {
  std::recursive_mutex lock;
  // The nested sync takes the same recursive mutex again on this thread without blocking.
  EXPECT_EQ(sync(lock, [&] { return sync(lock, [] { return 5; }); }), 5);
  EXPECT_THROW(sync(lock, []() -> int { throw Failure(); }), Failure);
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}
