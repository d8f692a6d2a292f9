#include "Sources/Helpers/FallbackClock.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"

namespace pelk::helpers {

namespace {

[[noreturn]] void refuse(double seconds) {
  throw std::invalid_argument("FallbackClock cannot sleep for " + std::to_string(seconds) + " seconds");
}

constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;

}  // namespace

core::awaitable<void> FallbackClock::sleep(double seconds) {
  // -1 < seconds keeps out NaN too; what is left truncates to a count of 0 or more.
  if (!(seconds > -1.0) || !std::isfinite(seconds)) refuse(seconds);
  const double whole = std::trunc(seconds);
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<core::Duration::rep>::max()) / nanosecondsPerSecond;
  if (whole > static_cast<double>(limit)) refuse(seconds);
  const auto count = static_cast<std::uint64_t>(whole) * nanosecondsPerSecond;
  // Nothing to wait for: a test clock would otherwise hold a sleep that ends exactly now until the
  // test advances it.
  if (count == 0) {
    core::checkCancellation();
    co_return;
  }
  co_await core::sleep(core::Duration(static_cast<core::Duration::rep>(count)));
}

}  // namespace pelk::helpers
