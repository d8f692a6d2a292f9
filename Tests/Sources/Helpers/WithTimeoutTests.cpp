#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskLocal.h"
#include "Sources/Helpers/FallbackClock.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/Helpers/TimeoutError.h"
#include "Sources/Helpers/WithTimeout.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

using namespace std::chrono_literals;
using pelk::core::awaitable;
using pelk::core::CancellationError;
using pelk::core::Task;
using pelk::helpers::TimeoutError;
using pelk::helpers::withTimeout;
using pelk::test::runMain;

namespace {

struct Failure : std::runtime_error {
  Failure() : std::runtime_error("the operation's own error") {}
};

pelk::core::TaskLocal<std::string> requestID{"none"};

// Inside a test coroutine, where ASSERT cannot return: a task that should have ended but has not
// fails the test and ends the coroutine instead of awaiting it for ever.
#define END_UNLESS_FINISHED(task)                 \
  if (!(task).isFinished()) {                     \
    ADD_FAILURE() << #task " has not ended";      \
    (task).cancel();                              \
    co_return;                                    \
  }

// The shared library clock is the default one, which sleeps on the runtime's shared clock: here
// a test clock, so no test waits in real time.
class WithTimeoutTest : public ::testing::Test {
 protected:
  // Starts withTimeout in a task of its own on the main executor.
  template <class Operation>
  auto start(double seconds, Operation operation) {
    using T = pelk::core::detail::TaskResultOf<Operation>;
    return pelk::core::spawn(pelk::core::mainExecutor(), [seconds, operation]() -> awaitable<T> {
      auto waiting = withTimeout(seconds, operation);
      co_return co_await std::move(waiting);
    });
  }

  // An operation that sleeps `span` on the test clock and returns `value`, noting a cancellation.
  auto sleeper(pelk::core::Duration span, int value) {
    return [this, span, value]() -> awaitable<int> {
      try {
        co_await pelk::core::sleep(span);
      } catch (const CancellationError&) {
        operationSawCancellation = true;
        throw;
      }
      co_return value;
    };
  }

  std::shared_ptr<pelk::test::ManualClock> manual = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride override{manual};
  bool operationSawCancellation = false;
};

}  // namespace

TEST_F(WithTimeoutTest, OperationThatEndsFirstGivesItsValueAndCancelsTheTimer) {
  runMain([&]() -> awaitable<void> {
    auto task = start(1.0, sleeper(10ms, 7));
    co_await manual->advance(10ms);
    END_UNLESS_FINISHED(task);
    EXPECT_EQ(co_await task.value(), 7);
    EXPECT_EQ(manual->pendingSleeps(), 0u);  // the timer no longer sleeps
    EXPECT_FALSE(operationSawCancellation);
  });
}

TEST_F(WithTimeoutTest, TimerThatEndsFirstThrowsTimeoutErrorAndCancelsTheOperation) {
  runMain([&]() -> awaitable<void> {
    auto task = start(0.5, sleeper(2s, 7));
    co_await manual->advance(499ms);
    EXPECT_FALSE(task.isFinished());
    co_await manual->advance(1ms);
    END_UNLESS_FINISHED(task);
    EXPECT_THROW(co_await task.value(), TimeoutError);
    EXPECT_TRUE(operationSawCancellation);
    EXPECT_EQ(manual->pendingSleeps(), 0u);
  });
}

TEST_F(WithTimeoutTest, OperationsOwnErrorPassesThrough) {
  runMain([&]() -> awaitable<void> {
    auto task = start(1.0, []() -> awaitable<int> {
      throw Failure();
      co_return 0;
    });
    co_await manual->advance(0ns);
    END_UNLESS_FINISHED(task);
    EXPECT_THROW(co_await task.value(), Failure);
    EXPECT_EQ(manual->pendingSleeps(), 0u);
  });
}

TEST_F(WithTimeoutTest, IntervalOfZeroOrLessTimesOutAtOnce) {
  for (double seconds : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(seconds);
    operationSawCancellation = false;
    runMain([&]() -> awaitable<void> {
      auto task = start(seconds, sleeper(1s, 7));
      co_await manual->advance(0ns);
      END_UNLESS_FINISHED(task);
      EXPECT_THROW(co_await task.value(), TimeoutError);
      EXPECT_TRUE(operationSawCancellation);
    });
  }
}

// The operation here waits for another task's result, which does not answer to cancellation:
// the timer wins at 0.5 s, but withTimeout returns only once the operation has ended.
TEST_F(WithTimeoutTest, ReturnsOnlyAfterTheCancelledOperationHasEnded) {
  runMain([&]() -> awaitable<void> {
    auto gate = pelk::core::spawnDetached(pelk::core::mainExecutor(), []() -> awaitable<int> {
      co_await pelk::core::sleep(2s);
      co_return 1;
    });
    bool operationEnded = false;
    auto task = start(0.5, [gate, &operationEnded]() -> awaitable<int> {
      auto value = co_await gate.value();
      operationEnded = true;
      co_return value;
    });
    co_await manual->advance(500ms);
    EXPECT_FALSE(task.isFinished());
    co_await manual->advance(1500ms);
    END_UNLESS_FINISHED(task);
    EXPECT_TRUE(operationEnded);
    EXPECT_THROW(co_await task.value(), TimeoutError);
  });
}

TEST_F(WithTimeoutTest, CancellingTheCallerCancelsBothSides) {
  runMain([&]() -> awaitable<void> {
    auto task = start(5.0, sleeper(10s, 7));
    co_await manual->advance(1s);
    task.cancel();
    co_await manual->advance(0ns);
    END_UNLESS_FINISHED(task);
    EXPECT_THROW(co_await task.value(), CancellationError);
    EXPECT_TRUE(operationSawCancellation);
    EXPECT_EQ(manual->pendingSleeps(), 0u);
  });
}

// The operation runs as a child of the caller: on its executor, with its task-local values.
TEST_F(WithTimeoutTest, OperationRunsWithTheCallersTaskLocalsOnItsExecutor) {
  const auto seen = runMain([&]() -> awaitable<std::string> {
    std::string result;
    auto operation = [&]() -> awaitable<void> {
      result = requestID.get() + (pelk::core::MainExecutor::isCurrent() ? " on main" : " elsewhere");
      co_return;
    };
    auto scoped = [&]() -> awaitable<void> {
      auto waiting = withTimeout(1.0, operation);
      co_await std::move(waiting);
    };
    const std::string id = "r-1";
    auto bound = requestID.withValue(id, scoped);
    co_await std::move(bound);
    co_return result;
  });
  EXPECT_EQ(seen, "r-1 on main");
}

// The deadline is measured by whatever clock _clock() holds when the call starts.
TEST_F(WithTimeoutTest, TimerSleepsOnTheSharedLibraryClock) {
  auto original = pelk::helpers::_clock();
  pelk::helpers::setClock(std::make_shared<pelk::helpers::FallbackClock>());  // whole seconds only
  runMain([&]() -> awaitable<void> {
    auto task = start(1.9, sleeper(5s, 7));
    co_await manual->advance(1s);
    EXPECT_TRUE(task.isFinished());
    task.cancel();
    EXPECT_THROW(co_await task.value(), TimeoutError);
  });
  pelk::helpers::setClock(original);
}

// Both sides racing for real on the pool's threads: whichever wins, the call returns only after
// the operation (which ignores cancellation here) has ended, and with its value or TimeoutError.
TEST_F(WithTimeoutTest, RacesOnThePoolEndOnlyAfterBothSides) {
  std::atomic<int> values{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> returnedEarly{0};
  runMain([&]() -> awaitable<void> {
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 200; ++i) {
      tasks.push_back(pelk::core::spawn(pelk::core::globalExecutor(), [&]() -> awaitable<void> {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto operation = [ended]() -> awaitable<int> {
          for (int step = 0; step < 3; ++step) co_await pelk::core::yield();
          ended->store(true);
          co_return 1;
        };
        try {
          auto waiting = withTimeout(0.0, operation);
          values += co_await std::move(waiting);
        } catch (const TimeoutError&) {
          ++timeouts;
        }
        if (!ended->load()) ++returnedEarly;
      }));
    }
    for (auto& task : tasks) co_await task.value();
  });
  EXPECT_EQ(values + timeouts, 200);
  EXPECT_EQ(returnedEarly, 0);
}
