#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Sources/Clocks/Clock.h"
#include "Sources/Clocks/OffsetInstant.h"

namespace pelk::clocks {

template <DurationProtocol D>
class AnyClock;

namespace detail {
template <Clock C>
core::awaitable<void> sleepOnWrapped(std::shared_ptr<C> clock, typename C::Instant deadline,
                                     std::optional<typename C::Duration> tolerance) {
  co_await clock->sleepUntil(deadline, tolerance);
}
}  // namespace detail

// Any clock measured in D behind one type. Its instants count from the moment it was made: right
// after wrapping, `now` is (about) zero and then grows with the wrapped clock; a deadline is the
// wrapped clock's start instant advanced by the deadline's offset.
//
// Copies share the wrapped clock and the start instant. Thread-safety: adds no locking; as safe
// as the wrapped clock. A sleep keeps the wrapped clock alive until it ends.
template <DurationProtocol D = core::Duration>
class AnyClock {
 public:
  using Duration = D;
  using Instant = OffsetInstant<D, AnyClock>;

  // Wraps a clock owned elsewhere; the wrapper shares it.
  template <Clock C>
    requires std::same_as<typename C::Duration, D>
  explicit AnyClock(std::shared_ptr<C> clock) {
    const auto start = clock->now();
    minimumResolution_ = [clock] { return clock->minimumResolution(); };
    now_ = [clock, start] { return start.duration(clock->now()); };
    sleep_ = [clock, start](Instant deadline, std::optional<D> tolerance) {
      return detail::sleepOnWrapped(clock, start.advanced(deadline.offset), tolerance);
    };
  }

  // Wraps a copy of a clock that is a value.
  template <class C>
    requires(!std::same_as<C, AnyClock> && Clock<C> && std::same_as<typename C::Duration, D> &&
             std::copy_constructible<C>)
  explicit AnyClock(C clock) : AnyClock(std::make_shared<C>(std::move(clock))) {}

  Instant now() const { return Instant{now_()}; }
  D minimumResolution() const { return minimumResolution_(); }
  core::awaitable<void> sleepUntil(Instant deadline, std::optional<D> tolerance = std::nullopt) const {
    return sleep_(deadline, tolerance);
  }

 private:
  std::function<D()> minimumResolution_;
  std::function<D()> now_;
  std::function<core::awaitable<void>(Instant, std::optional<D>)> sleep_;
};

}  // namespace pelk::clocks
