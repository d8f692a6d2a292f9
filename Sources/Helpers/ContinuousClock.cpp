#include "Sources/Helpers/ContinuousClock.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"

namespace pelk::helpers {

namespace {

[[noreturn]] void refuse(double seconds) {
  throw std::invalid_argument("ContinuousClock cannot sleep for " + std::to_string(seconds) + " seconds");
}

}  // namespace

// A span of 0 or less never reaches the runtime's clock: a test clock would otherwise hold a
// sleep whose deadline is exactly now until the test advances it.
core::awaitable<void> ContinuousClock::sleep(double seconds) {
  const double nanoseconds = seconds * 1e9;
  // 2^63 nanoseconds is the first count the runtime's Duration cannot hold; NaN fails too.
  if (!(std::fabs(nanoseconds) < 0x1p63)) refuse(seconds);
  const core::Duration span(std::llround(nanoseconds));
  if (span <= core::Duration::zero()) {
    core::checkCancellation();
    co_return;
  }
  const auto clock = core::Clock::shared();
  const auto now = clock->now();
  // A span that runs past the end of the clock's range (centuries) waits until that end: the wait
  // is still as long as anyone will see, and the caller gets no error it could not have caused.
  const core::Duration deadline = span > core::Duration::max() - now ? core::Duration::max() : now + span;
  co_await clock->sleepUntil(deadline);
}

}  // namespace pelk::helpers
