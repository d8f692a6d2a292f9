/*
 * Tests firstToFinish, which races two bodies and returns the finishing order along with each
 * body's error. The small coroutines below serve as bodies: one throws, one returns, and one waits
 * until it is cancelled. isCancellation sorts the returned errors by rethrowing them. The first
 * test covers each outcome in each position; the second cancels the task that awaits the race.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/UniqueFunction.h"
#include "Sources/Clocks/FirstToFinish.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"
#include "Sources/ConcurrencyExtras/TaskNever.h"
#include "Tests/Sources/Clocks/SerialRun.h"

using namespace pelk::core;
using pelk::clocks::firstToFinish;
using pelk::clocks::FirstToFinishResult;
using pelk::concurrency_extras::megaYield;
using pelk::concurrency_extras::taskNever;
using pelk::test::runSerial;

namespace {

using Body = UniqueFunction<awaitable<void>()>;
using FirstToFinishTest = pelk::test::SerialExecutorTest;

// A null error means the body ended normally. Otherwise the error is rethrown so it can be matched
// against CancellationError, and any other type counts as not a cancellation.
bool isCancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

awaitable<void> failAtOnce() {
  throw std::runtime_error("failed");
  // Because of the co_return, this function is a coroutine, so the throw happens when the race
  // awaits it rather than when it is called.
  co_return;
}

awaitable<void> returnAtOnce() { co_return; }

// The slow body in every race; it ends only by cancellation.
awaitable<void> waitForCancellation() { co_await taskNever(); }

}  // namespace

// The first to finish ends the race whether it returned or threw; the other is cancelled and
// waited for. Asio's `||` would keep waiting after a failure for a success that never comes.
TEST_F(FirstToFinishTest, TheFirstToFinishWinsHoweverItEnds) {
  struct Case {
    const char* name;
    awaitable<void> (*quick)();
    bool quickFails;
  };
  const std::vector<Case> cases = {{"fails", failAtOnce, true}, {"returns", returnAtOnce, false}};
  for (const auto& c : cases) {
    // The quick body goes first in one run and second in the other, so two outcomes times two
    // positions make four runs.
    for (const std::size_t quickIndex : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (quickIndex == 0 ? " first" : " second"));
      const auto [order, errorA, errorB] = runSerial([&c, quickIndex]() -> awaitable<FirstToFinishResult> {
        Body quick = c.quick;
        Body slow = waitForCancellation;
        auto race = quickIndex == 0 ? firstToFinish(std::move(quick), std::move(slow))
                                    : firstToFinish(std::move(slow), std::move(quick));
        co_return co_await std::move(race);
      });
      // The first entry of order is the position of the body that finished first.
      EXPECT_EQ(order[0], quickIndex);
      // Errors are reported by position, so they are mapped back to the quick and slow bodies.
      const auto& quickError = quickIndex == 0 ? errorA : errorB;
      const auto& slowError = quickIndex == 0 ? errorB : errorA;
      // The quick body carries an error only in the case where it threw.
      EXPECT_EQ(static_cast<bool>(quickError), c.quickFails);
      // Whether the winner returned or threw, the loser ends by cancellation.
      EXPECT_TRUE(isCancellation(slowError));
    }
  }
}

TEST_F(FirstToFinishTest, CancellingTheAwaitingTaskCancelsBoth) {
  runSerial([]() -> awaitable<void> {
    // The race runs in a separate task so the test body can cancel it from outside.
    auto racing = spawn(mainExecutor(), []() -> awaitable<FirstToFinishResult> {
      Body a = waitForCancellation;
      Body b = waitForCancellation;
      auto race = firstToFinish(std::move(a), std::move(b));
      co_return co_await std::move(race);
    });
    // Before the cancel, megaYield gives both bodies time to start and suspend.
    co_await megaYield();
    EXPECT_FALSE(racing.isFinished());
    racing.cancel();
    // Even when cancelled, the race yields a result rather than throwing, and both errors in it
    // are cancellations.
    const auto [order, errorA, errorB] = co_await racing.value();
    (void)order;
    EXPECT_TRUE(isCancellation(errorA));
    EXPECT_TRUE(isCancellation(errorB));
  });
}
