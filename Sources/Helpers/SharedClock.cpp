#include "Sources/Helpers/SharedClock.h"

#include <utility>

#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/Helpers/ContinuousClock.h"

namespace pelk::helpers {

namespace {

using Slot = concurrency_extras::LockIsolated<std::shared_ptr<_Clock>>;

// Never destroyed: pool tasks may still read it while exit() runs destructors. This platform
// always has the continuous clock, so FallbackClock is never the default here.
Slot& slot() {
  static auto* shared = new Slot(std::shared_ptr<_Clock>(std::make_shared<ContinuousClock>()));
  return *shared;
}

}  // namespace

std::shared_ptr<_Clock> _clock() { return slot().value(); }

// The previous clock is released after the lock: its destructor may be anything.
void setClock(std::shared_ptr<_Clock> clock) {
  auto previous = slot().withValue([&](std::shared_ptr<_Clock>& held) { return std::exchange(held, std::move(clock)); });
}

}  // namespace pelk::helpers
