/*
 * Tests the concurrency helpers, mostly by driving coroutines through runMain. It checks how the
 * mega-yield count is parsed and that its default is read only once, using a child process. It
 * also checks that megaYield lets queued work run under the main serial executor and that
 * taskNever ends only when cancelled. Two more tests cover cancellableValue, which passes a
 * waiter's cancellation on to the awaited task, and resultCatching, which turns a coroutine's
 * value or error into a Result. The only shared state is the process-wide switch set by
 * setUncheckedUseMainSerialExecutor, and the TaskUtilities fixture resets it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/CancellableValue.h"
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"
#include "Sources/ConcurrencyExtras/ResultCatching.h"
#include "Sources/ConcurrencyExtras/TaskNever.h"
#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Sources/ConcurrencyExtras/Failure.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::concurrency_extras;
using namespace pelk::core;
using pelk::test::Failure;
using pelk::test::runMain;
using testing::HasSubstr;

namespace {

// Every test that turns the switch on leaves it off for the next.
class TaskUtilities : public ::testing::Test {
 protected:
  // TearDown runs after the test body even when an expectation in it has failed, so the reset
  // holds for failing tests too.
  void TearDown() override { setUncheckedUseMainSerialExecutor(false); }
};

}  // namespace

// Only an optional sign followed by decimal digits, with no blanks, counts as a number. A number
// that fits in int64 is clamped to 0..10000: "10001" gives 10000 and "-5" gives 0. Text that fits
// no int64, such as "9223372036854775808" (one above the maximum), falls back to 20 instead of
// being clamped, as do null, empty and malformed text.
TEST(MegaYieldCount, ParsesStrictlyAndClamps) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {nullptr, 20},
      {"", 20},
      {"50", 50},
      {"+7", 7},
      {"-5", 0},
      {"0", 0},
      {"007", 7},
      {"10000", 10000},
      {"10001", 10000},
      {"9223372036854775807", 10000},
      {"-9223372036854775808", 0},
      {"9223372036854775808", 20},
      {"-9223372036854775809", 20},
      {"abc", 20},
      {"1.5", 20},
      {" 7", 20},
      {"7 ", 20},
      {"-", 20},
      {"+", 20},
      {"+-1", 20},
      {"1e3", 20},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE needs text, so the null entry, which stands for an unset variable, gets its own
    // label.
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(parseMegaYieldCount(c.text), c.expected);
  }
}

// Runs in the child process that the next test starts, with "TASK_MEGA_YIELD_COUNT" set to 50.
TEST(MegaYieldCountChild, IsReadOnceFromTheEnvironment) {
  // Without the marker variable this test only reports as skipped, so a normal run of the suite
  // leaves the environment alone.
  if (!std::getenv("PELK_MEGA_YIELD_CHILD")) GTEST_SKIP() << "runs only as a child process";
  EXPECT_EQ(defaultMegaYieldCount(), 50);
  // setenv is POSIX. Changing the variable after the first read must not change the count, so the
  // second call still returns 50.
  setenv("TASK_MEGA_YIELD_COUNT", "7", 1);
  EXPECT_EQ(defaultMegaYieldCount(), 50);
}

TEST(MegaYieldCount, DefaultIsFixedOnFirstUseInAFreshProcess) {
  // Reading the /proc/self/exe link gives the path of this very test binary on Linux, so the child
  // runs the same tests.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // Only the child test is selected, and both variables are set for the child alone, so this
  // process's own cached count is untouched.
  pelk::fakes::ChildProcess child({self, "--gtest_filter=MegaYieldCountChild.IsReadOnceFromTheEnvironment"},
                                  {{"TASK_MEGA_YIELD_COUNT", "50"}, {"PELK_MEGA_YIELD_CHILD", "1"}});
  std::string output;
  while (auto line = child.readLine()) output += *line + "\n";
  EXPECT_EQ(child.wait(), 0) << output;
  // A child that matched no test, or skipped it, would end well too.
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test.")) << output;
}

// The spawned task bumps progress once before each of its three yields and once at the end, four
// steps in all. megaYield(0) yields nothing, so progress is still 0. megaYield(10) then gives the
// task enough turns to finish, so 4 is returned.
TEST_F(TaskUtilities, MegaYieldLetsQueuedWorkRun) {
  auto steps = runMain([]() -> awaitable<int> {
    co_return co_await withMainSerialExecutor([]() -> awaitable<int> {
      auto progress = std::make_shared<int>(0);
      spawn(globalExecutor(), [progress]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          ++*progress;
          co_await yield();
        }
        ++*progress;
      });
      co_await megaYield(0);
      EXPECT_EQ(*progress, 0);  // nothing ran: a count of 0 returns at once
      co_await megaYield(10);
      co_return *progress;
    });
  });
  EXPECT_EQ(steps, 4);
}

TEST(MegaYieldDeathTest, NegativeCountStopsTheProcess) {
  // The threadsafe style re-runs the test binary for the death test instead of forking the current
  // process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A negative count ends the process with a message that contains the matched text.
  EXPECT_DEATH(runMain([]() -> awaitable<void> { co_await megaYield(-1); }), "count of 0 or more");
}

TEST(TaskNever, ThrowsCancellationErrorOnlyWhenCancelled) {
  runMain([]() -> awaitable<void> {
    auto waiting = spawn(mainExecutor(), []() -> awaitable<void> { co_await taskNever(); });
    auto typed = spawn(mainExecutor(), []() -> awaitable<int> { co_return co_await taskNever<int>(); });
    // Five yields give both tasks turns, yet neither may finish: only cancel ends a taskNever.
    for (int i = 0; i < 5; ++i) co_await yield();
    EXPECT_FALSE(waiting.isFinished());
    EXPECT_FALSE(typed.isFinished());
    waiting.cancel();
    typed.cancel();
    bool cancelled = false;
    try {
      co_await waiting.value();
    } catch (const CancellationError&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    cancelled = false;
    try {
      co_await typed.value();
    } catch (const CancellationError&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
  });
}

TEST(CancellableValue, CancellingTheWaiterCancelsTheAwaitedTask) {
  runMain([]() -> awaitable<void> {
    // The awaited task answers cancellation with a value of its own: that value is what comes back.
    auto target = spawn(mainExecutor(), []() -> awaitable<int> {
      try {
        co_await taskNever();
      } catch (const CancellationError&) {
      }
      co_return 7;
    });
    auto waiter = spawn(mainExecutor(), [target]() -> awaitable<int> { co_return co_await cancellableValue(target); });
    for (int i = 0; i < 3; ++i) co_await yield();
    EXPECT_FALSE(target.isFinished());
    waiter.cancel();
    // The awaited task is marked cancelled at once, before the waiter is awaited again.
    EXPECT_TRUE(target.isCancelled());
    auto answered = co_await waiter.value();
    EXPECT_EQ(answered, 7);

    // Without cancellation it is the task's value, or its error.
    auto plain = spawn(mainExecutor(), []() -> awaitable<int> { co_return 3; });
    auto plainValue = co_await cancellableValue(plain);
    EXPECT_EQ(plainValue, 3);
    // The co_return after the throw never runs; it is what makes the lambda a coroutine, so the
    // error is raised when the task runs rather than when the lambda is called.
    auto failing = spawn(mainExecutor(), []() -> awaitable<void> {
      throw Failure();
      co_return;
    });
    bool threw = false;
    try {
      co_await cancellableValue(failing);
    } catch (const Failure&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
  });
}

// resultCatching wraps a value in a success, a thrown error in a failure whose get() rethrows it,
// and a void body in an empty success. The typed form catches only the named error type and lets
// every other type propagate out of the co_await.
TEST(ResultCatching, HoldsTheValueOrTheError) {
  runMain([]() -> awaitable<void> {
    auto success = co_await resultCatching([]() -> awaitable<int> { co_return 5; });
    EXPECT_EQ(success, Result<int>::success(5));

    auto failure = co_await resultCatching([]() -> awaitable<int> {
      throw Failure("boom");
      co_return 0;
    });
    EXPECT_FALSE(failure.isSuccess());
    EXPECT_THROW(failure.get(), Failure);

    auto empty = co_await resultCatching([]() -> awaitable<void> { co_return; });
    EXPECT_TRUE(empty.isSuccess());

    auto typed = co_await resultCatching<Failure>([]() -> awaitable<void> {
      throw Failure("typed");
      co_return;
    });
    EXPECT_FALSE(typed.isSuccess());
    if (!typed.isSuccess()) {
      EXPECT_STREQ(typed.error().what(), "typed");
    }

    // An error of another type than the typed failure passes on.
    bool passedOn = false;
    try {
      co_await resultCatching<Failure>([]() -> awaitable<void> {
        throw std::logic_error("other");
        co_return;
      });
    } catch (const std::logic_error&) {
      passedOn = true;
    }
    EXPECT_TRUE(passedOn);
  });
}
