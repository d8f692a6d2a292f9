#pragma once

#include <concepts>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Sources/Clocks/DurationProtocol.h"
#include "Sources/Clocks/InstantProtocol.h"

namespace pelk::clocks {

// A source of time that code can sleep on: its current instant, the smallest interval it tells
// apart, and a sleep until a deadline (an optional tolerance lets it wake a little late).
// The sleep throws core::CancellationError when the sleeping task is cancelled. The same code runs
// against real time (RuntimeClock) and against controlled time (ImmediateClock, TestClock).
template <class C>
concept Clock = requires {
  typename C::Duration;
  typename C::Instant;
} && DurationProtocol<typename C::Duration> && InstantProtocol<typename C::Instant, typename C::Duration> &&
                requires(C& clock, const typename C::Instant& deadline,
                         std::optional<typename C::Duration> tolerance) {
                  { clock.now() } -> std::same_as<typename C::Instant>;
                  { clock.minimumResolution() } -> std::same_as<typename C::Duration>;
                  { clock.sleepUntil(deadline, tolerance) } -> std::same_as<core::awaitable<void>>;
                };

}  // namespace pelk::clocks
