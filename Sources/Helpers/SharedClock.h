#pragma once

#include <memory>

#include "Sources/Helpers/_Clock.h"

namespace pelk::helpers {

// The process-wide library clock, read under its lock: by default one that sleeps on
// core::Clock::shared(), so the runtime's test clock drives every library delay too.
std::shared_ptr<_Clock> _clock();

// Replaces the process-wide library clock (tests).
void setClock(std::shared_ptr<_Clock> clock);

}  // namespace pelk::helpers
