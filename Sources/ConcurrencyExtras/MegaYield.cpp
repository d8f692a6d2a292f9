/*
 * Turns the count text into a bounded number, fixes the process-wide default from the environment
 * once, and runs the rounds of yielding. Any text that is not a whole signed 64-bit number falls
 * back to the default count rather than failing.
 */
#include "Sources/ConcurrencyExtras/MegaYield.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk::concurrency_extras {

namespace {
constexpr std::int64_t fallbackCount = 20;
constexpr std::int64_t maximumCount = 10000;
}  // namespace

std::int64_t parseMegaYieldCount(const char* text) noexcept {
  if (text == nullptr || *text == '\0') return fallbackCount;
  const char* cursor = text;
  const bool negative = *cursor == '-';
  // A leading plus is accepted as well as a minus; a lone sign with no digits falls back on the
  // next check.
  if (*cursor == '+' || *cursor == '-') ++cursor;
  if (*cursor == '\0') return fallbackCount;
  // Accumulated as a negative number, which reaches the whole signed range, minimum included.
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t accumulated = 0;
  for (; *cursor != '\0'; ++cursor) {
    if (*cursor < '0' || *cursor > '9') return fallbackCount;
    const int digit = *cursor - '0';
    // Stops before accumulated * 10 - digit would drop under the minimum. The division truncates
    // toward zero, which makes the bound exact: at -922337203685477580, digit 8 still fits while
    // digit 9 falls back.
    if (accumulated < (lowest + digit) / 10) return fallbackCount;
    accumulated = accumulated * 10 - digit;
  }
  // Unsigned 9223372036854775808 reaches the minimum but cannot be negated.
  if (!negative && accumulated == lowest) return fallbackCount;  // one past the maximum
  const std::int64_t value = negative ? accumulated : -accumulated;
  return std::clamp<std::int64_t>(value, 0, maximumCount);
}

std::int64_t defaultMegaYieldCount() {
  static const std::int64_t count = parseMegaYieldCount(std::getenv("TASK_MEGA_YIELD_COUNT"));
  return count;
}

core::awaitable<void> megaYield(std::int64_t count) {
  if (count < 0) {
    std::fprintf(stderr, "Fatal error: megaYield needs a count of 0 or more, not %lld\n",
                 static_cast<long long>(count));
    std::abort();
  }
  for (std::int64_t round = 0; round < count; ++round) {
    // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
    auto hop = core::spawnDetached(
        core::globalExecutor(), []() -> core::awaitable<void> { co_await core::yield(); },
        core::TaskPriority::background);
    co_await hop.value();
  }
}

}  // namespace pelk::concurrency_extras
