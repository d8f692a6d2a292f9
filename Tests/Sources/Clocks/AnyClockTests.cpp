/*
 * Tests the type-erased clock wrapper AnyClock over three clocks: an immediate clock, the
 * library's test clock, and the runtime clock driven by a manual clock. Each test runs under
 * runSerial, so spawned sleepers and the test body's advances interleave in one reproducible
 * order. A spawned task sleeps through a copy of the wrapper while the test body advances the
 * underlying clock, and a shared bool records whether the task has woken. The wrapper's instants
 * are offsets from the wrapped clock's time when the wrapper was made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Clocks/AnyClock.h"
#include "Sources/Clocks/ClockEnvironment.h"
#include "Sources/Clocks/ImmediateClock.h"
#include "Sources/Clocks/RuntimeClock.h"
#include "Sources/Clocks/TestClock.h"
#include "Tests/Sources/Clocks/SerialRun.h"
#include "Tests/Support/ManualClock.h"

using namespace std::chrono_literals;
using namespace pelk::core;
using pelk::clocks::AnyClock;

using pelk::clocks::ImmediateClock;
using pelk::clocks::RuntimeClock;
using pelk::clocks::TestClock;
using pelk::test::runSerial;

// Checked at compile time: if any of the four clock types stops meeting the Clock concept, the
// build fails.
static_assert(pelk::clocks::Clock<AnyClock<>> && pelk::clocks::Clock<ImmediateClock<>> &&
              pelk::clocks::Clock<TestClock<>> && pelk::clocks::Clock<RuntimeClock>);

using AnyClockTest = pelk::test::SerialExecutorTest;

// The wrapper counts from the moment it was made; its deadlines are offsets from the wrapped
// clock's time at that moment.
TEST_F(AnyClockTest, CountsFromWhenItWasMadeOverAnImmediateClock) {
  runSerial([]() -> awaitable<void> {
    auto immediate = std::make_shared<ImmediateClock<>>(ImmediateClock<>::Instant{10s});
    const AnyClock<> clock(immediate);
    // The immediate clock stands at 10s, yet the wrapper reads zero, because it counts from its
    // own creation.
    EXPECT_EQ(clock.now().offset, 0s);
    const AnyClock<>::Instant until{3s};
    co_await clock.sleepUntil(until);
    // The wrapper's 3s deadline lands at the wrapped clock's 10s + 3s = 13s.
    EXPECT_EQ(immediate->now().offset, 13s);
    EXPECT_EQ(clock.now().offset, 3s);
  });
}

TEST_F(AnyClockTest, SleepsOnATestClockUntilItIsAdvancedThere) {
  runSerial([]() -> awaitable<void> {
    auto testClock = std::make_shared<TestClock<>>(TestClock<>::Instant{10s});
    testClock->setMinimumResolution(1ms);
    const AnyClock<> clock(testClock);
    // The resolution set on the test clock is what the wrapper reports.
    EXPECT_EQ(clock.minimumResolution(), 1ms);
    auto woke = std::make_shared<bool>(false);
    // The lambda holds its own copy of the wrapper; the expectations below show that the copy
    // still follows advances of the shared test clock.
    spawn(globalExecutor(), [clock, woke]() -> awaitable<void> {
      const AnyClock<>::Instant until{3s};
      co_await clock.sleepUntil(until);
      *woke = true;
    });
    // The wrapper's deadline of 3s is the test clock's 13s, so 12999ms is one millisecond short
    // and the sleeper must still be suspended.
    const TestClock<>::Instant justBefore{12999ms};
    co_await testClock->advance(justBefore);
    EXPECT_FALSE(*woke);
    const TestClock<>::Instant deadline{13s};
    co_await testClock->advance(deadline);
    EXPECT_TRUE(*woke);
    EXPECT_EQ(clock.now().offset, 3s);
  });
}

// The runtime's clocks seen through this library: a ClockEnvironment entry replaced by the
// runtime's test clock sleeps until that clock is advanced far enough.
TEST_F(AnyClockTest, EnvironmentEntryOverTheRuntimeTestClock) {
  runSerial([]() -> awaitable<void> {
    auto manual = std::make_shared<pelk::test::ManualClock>();
    // The manual clock is moved to 5s before the wrapper exists, so the wrapper's zero is the
    // manual clock's 5s.
    co_await manual->advance(5s);
    pelk::clocks::ClockEnvironment environment;
    environment.suspendingClock = AnyClock<>(RuntimeClock(manual, 1ns));
    auto woke = std::make_shared<bool>(false);
    spawn(globalExecutor(), [clock = environment.suspendingClock, woke]() -> awaitable<void> {
      // Through the wrapper, 2s is the manual clock's 5s + 2s = 7s.
      const AnyClock<>::Instant until{2s};
      co_await clock.sleepUntil(until);
      *woke = true;
    });
    // This brings the manual clock to 6.999s, still short of 7s.
    co_await manual->advance(1999ms);
    EXPECT_FALSE(*woke);
    co_await manual->advance(1ms);
    EXPECT_TRUE(*woke);
    // The wake-up happened at exactly 7s, and the manual clock went no further.
    EXPECT_EQ(manual->now(), 7s);
  });
}
