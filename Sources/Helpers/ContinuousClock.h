#pragma once

#include "Sources/Helpers/_Clock.h"

namespace pelk::helpers {

// The continuous clock as a library clock: sleeps until now plus the span, fraction kept, on the
// runtime's shared clock (core::Clock::shared(), read at each sleep). That is the boot-time
// clock, which keeps counting while the machine sleeps, unless a test has put its own there.
//
// A span that is not finite or does not fit the runtime's 64-bit nanoseconds is refused with
// std::invalid_argument; a span of 0 or less returns at once (after the cancellation check).
//
// Thread-safety: stateless; any task may sleep on one instance at the same time.
class ContinuousClock final : public _Clock {
 public:
  core::awaitable<void> sleep(double seconds) override;
};

}  // namespace pelk::helpers
