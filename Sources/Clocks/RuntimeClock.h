#pragma once

#include <memory>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"
#include "Sources/Clocks/OffsetInstant.h"

namespace pelk::clocks {

// One of the runtime's clocks (core::Clock: the real continuous and suspending clocks, or a test
// clock of the runtime) seen as a clock of this library. Instants count from the runtime clock's
// origin; the tolerance is ignored, since the runtime's sleeps take none.
//
// Copies share the runtime clock. Thread-safety: as the runtime clock (any task, any thread); a
// sleep keeps the runtime clock alive until it ends.
class RuntimeClock {
 public:
  using Duration = core::Duration;
  using Instant = OffsetInstant<core::Duration, RuntimeClock>;

  RuntimeClock(std::shared_ptr<core::Clock> clock, core::Duration minimumResolution)
      : clock_(std::move(clock)), minimumResolution_(minimumResolution) {}

  Instant now() const { return Instant{clock_->now()}; }
  core::Duration minimumResolution() const { return minimumResolution_; }
  core::awaitable<void> sleepUntil(Instant deadline, std::optional<core::Duration> tolerance = std::nullopt) const;

 private:
  std::shared_ptr<core::Clock> clock_;
  core::Duration minimumResolution_;
};

}  // namespace pelk::clocks
