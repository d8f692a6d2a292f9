/*
 * Forwards sleeps to the runtime clock at the deadline's offset and ignores the tolerance.
 */
#include "Sources/Clocks/RuntimeClock.h"

namespace pelk::clocks {

namespace {
// Holds its own shared pointer, which keeps the clock alive through the sleep.
core::awaitable<void> sleepOn(std::shared_ptr<core::Clock> clock, core::Duration deadline) {
  co_await clock->sleepUntil(deadline);
}
}  // namespace

core::awaitable<void> RuntimeClock::sleepUntil(Instant deadline, std::optional<core::Duration>) const {
  return sleepOn(clock_, deadline.offset);
}

}  // namespace pelk::clocks
