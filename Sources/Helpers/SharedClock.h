#pragma once

#include <memory>

#include "Sources/Helpers/_Clock.h"

namespace pelk::helpers {

// The process-wide library clock, read under its lock; made on first use. By default the
// continuous clock (ContinuousClock), which sleeps on core::Clock::shared(), so the runtime's
// test clock drives every library delay too.
//
// Thread-safety: both may be called from any thread. The slot is never destroyed, so tasks may
// still sleep on it while the process exits. A clock replaced while a task sleeps on it stays
// alive until that sleep ends (the sleeper holds what _clock() returned).
std::shared_ptr<_Clock> _clock();

// Puts `clock` in the process-wide slot (tests; nothing in the program replaces it).
void setClock(std::shared_ptr<_Clock> clock);

}  // namespace pelk::helpers
