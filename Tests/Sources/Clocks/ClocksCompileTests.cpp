/*
 * Builds every clock header together, checks that each clock type meets the Clock concept, and
 * constructs a timer, an UnimplementedClock and a ClockEnvironment; the test only needs to compile
 * and run.
 */
#include <gtest/gtest.h>

#include "Sources/Clocks/AnyClock.h"
#include "Sources/Clocks/ClockEnvironment.h"
#include "Sources/Clocks/ImmediateClock.h"
#include "Sources/Clocks/RuntimeClock.h"
#include "Sources/Clocks/Sync.h"
#include "Sources/Clocks/TestClock.h"
#include "Sources/Clocks/UnimplementedClock.h"
#include "Sources/Clocks/_AsyncTimerSequence.h"

using namespace pelk::clocks;
static_assert(Clock<AnyClock<>>);
static_assert(Clock<ImmediateClock<>>);
static_assert(Clock<TestClock<>>);
static_assert(Clock<UnimplementedClock<>>);
static_assert(Clock<RuntimeClock>);
TEST(Compile, Works) {
  auto t = std::make_shared<TestClock<>>();
  // The timer sequence over the shared test clock is made but never iterated.
  auto seq = timer(t, std::chrono::seconds(1));
  UnimplementedClock<> u("X");
  ClockEnvironment env;
  (void)u; (void)env; (void)seq;
}
