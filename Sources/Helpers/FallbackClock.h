#pragma once

#include "Sources/Helpers/_Clock.h"

namespace pelk::helpers {

// A library clock that counts whole seconds: the span is truncated toward zero, so 1.9 sleeps
// 1 s and anything under a second returns at once (after the cancellation check). It sleeps on
// the runtime's shared clock (core::Clock::shared()).
//
// A span that is not finite, is -1 or less, or whose nanosecond count does not fit the runtime's
// signed 64-bit nanoseconds is refused with std::invalid_argument (a caller's mistake, which
// would otherwise wrap round to some other wait).
//
// Thread-safety: stateless; any task may sleep on one instance at the same time.
class FallbackClock final : public _Clock {
 public:
  core::awaitable<void> sleep(double seconds) override;
};

}  // namespace pelk::helpers
