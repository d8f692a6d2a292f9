#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/ContinuousClock.h"
#include "Sources/Helpers/FallbackClock.h"
#include "Sources/Helpers/SharedClock.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

using namespace std::chrono_literals;
using pelk::core::awaitable;
using pelk::core::Duration;
using pelk::helpers::_Clock;
using pelk::helpers::ContinuousClock;
using pelk::helpers::FallbackClock;
using pelk::test::ManualClock;
using pelk::test::runMain;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The library clocks sleep on the runtime's shared clock, here a test clock.
class LibraryClockTest : public ::testing::Test {
 protected:
  // Sleeps `seconds` on `clock` in a task; expects it to end exactly `span` later on the test
  // clock (not a nanosecond before), or, for 0, without the test clock moving at all.
  void expectWakesAfter(_Clock& clock, double seconds, Duration span) {
    SCOPED_TRACE(seconds);
    const auto start = manual->now();
    runMain([&]() -> awaitable<void> {
      std::optional<Duration> woke;
      auto task = pelk::core::spawn(pelk::core::mainExecutor(), [&]() -> awaitable<void> {
        co_await clock.sleep(seconds);
        woke = manual->now();
      });
      for (int i = 0; i < 20; ++i) co_await pelk::core::yield();
      if (span > 0ns) {
        co_await manual->advance(span - 1ns);
        EXPECT_FALSE(woke);
        co_await manual->advance(1ns);
      }
      EXPECT_EQ(woke, start + span);
      task.cancel();
      co_await task.value();
    });
  }

  // Expects std::invalid_argument from the sleep itself, without any wait.
  void expectRefused(_Clock& clock, double seconds) {
    SCOPED_TRACE(seconds);
    EXPECT_THROW(runMain([&]() -> awaitable<void> { co_await clock.sleep(seconds); }), std::invalid_argument);
    EXPECT_EQ(manual->pendingSleeps(), 0u);
  }

  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  pelk::test::SharedClockOverride override{manual};
};

}  // namespace

TEST_F(LibraryClockTest, FallbackClockSleepsWholeSeconds) {
  FallbackClock clock;
  const struct {
    double seconds;
    Duration wakes;
  } cases[] = {{1.9, 1s}, {2.0, 2s}, {0.5, 0s}, {0.0, 0s}, {-0.5, 0s}};
  for (const auto& c : cases) expectWakesAfter(clock, c.seconds, c.wakes);
}

TEST_F(LibraryClockTest, FallbackClockRefusesSpansItCannotCount) {
  FallbackClock clock;
  // 9,223,372,037 s is the first whole second past the runtime's 64-bit nanoseconds.
  for (double seconds : {notANumber, infinity, -infinity, -1.0, -1e300, 9223372037.0, 1e300}) expectRefused(clock, seconds);
}

TEST_F(LibraryClockTest, ContinuousClockKeepsTheFraction) {
  ContinuousClock clock;
  const struct {
    double seconds;
    Duration wakes;
  } cases[] = {{0.25, 250ms}, {1.000000001, 1000000001ns}, {0.0, 0s}, {-3.0, 0s}};
  for (const auto& c : cases) expectWakesAfter(clock, c.seconds, c.wakes);
}

TEST_F(LibraryClockTest, ContinuousClockRefusesSpansTheRuntimeCannotHold) {
  ContinuousClock clock;
  for (double seconds : {notANumber, infinity, -infinity, 9.3e9, -9.3e9}) expectRefused(clock, seconds);
}

// A span the runtime can hold whose deadline lies past the end of the clock's range waits (until
// that end) instead of failing: the retry interceptor's longest waits must not turn into errors.
TEST_F(LibraryClockTest, ContinuousClockWaitsWhenTheDeadlinePassesTheEndOfTime) {
  ContinuousClock clock;
  runMain([&]() -> awaitable<void> {
    co_await manual->advance(2s);
    std::optional<std::exception_ptr> ended;
    auto task = pelk::core::spawn(pelk::core::mainExecutor(), [&]() -> awaitable<void> {
      try {
        co_await clock.sleep(9223372036.0);
        ended = nullptr;
      } catch (...) {
        ended = std::current_exception();
      }
    });
    for (int i = 0; i < 20; ++i) co_await pelk::core::yield();
    EXPECT_FALSE(ended);
    EXPECT_EQ(manual->pendingSleeps(), 1u);
    task.cancel();
    co_await task.value();
  });
}

TEST_F(LibraryClockTest, SharedClockFollowsTheRuntimeClockUntilReplaced) {
  auto original = pelk::helpers::_clock();
  EXPECT_NE(dynamic_cast<ContinuousClock*>(original.get()), nullptr);
  expectWakesAfter(*original, 1.5, 1500ms);

  auto replacement = std::make_shared<FallbackClock>();
  pelk::helpers::setClock(replacement);
  EXPECT_EQ(pelk::helpers::_clock(), replacement);
  pelk::helpers::setClock(original);
  EXPECT_EQ(pelk::helpers::_clock(), original);
}
