#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Sources/Clocks/AnyClock.h"
#include "Sources/Clocks/Clock.h"

namespace pelk::clocks {

// An asynchronous sequence of a clock's instants, one per `interval`. Ticks lie on a grid: the
// first falls one interval after the first pull, each later one on the previous tick's deadline
// plus a whole number of intervals. A consumer that falls behind gets one tick at once for all it
// missed (they are dropped), and the one after is back on the grid. A failed sleep (the consumer
// was cancelled) stops the timer for good; its error is not passed on.
//
// An interval of zero or less is refused with std::invalid_argument: it has no grid. The number of
// intervals missed in one stall must fit a signed 64-bit count (with nanoseconds it always does).
// Thread-safety: an iterator is used by one consumer at a time; the sequence may be shared.
template <Clock C>
  requires std::copy_constructible<C>
class _AsyncTimerSequence {
 public:
  using Duration = typename C::Duration;
  using Instant = typename C::Instant;

  class Iterator {
   public:
    Iterator(C clock, Duration interval, std::optional<Duration> tolerance)
        : clock_(std::move(clock)), interval_(interval), tolerance_(tolerance) {}

    // The clock's time after the next tick, or nothing once the timer has stopped.
    core::awaitable<std::optional<Instant>> next() {
      if (!clock_) co_return std::nullopt;
      const Instant deadline = nextDeadline();
      bool stopped = false;
      try {
        co_await clock_->sleepUntil(deadline, tolerance_);
      } catch (...) {
        stopped = true;
      }
      if (stopped) {
        clock_.reset();
        co_return std::nullopt;
      }
      const Instant time = clock_->now();
      last_ = deadline;
      co_return time;
    }

   private:
    Instant nextDeadline() const {
      const Instant now = clock_->now();
      const Instant reference = last_ ? *last_ : now;
      const Instant candidate = reference.advanced(interval_);
      if (!(candidate < now)) return candidate;
      // Rounded up, so the deadline is the last grid point before `now`, which is already due.
      const double missed = DurationTraits<Duration>::ratio(candidate.duration(now), interval_);
      const auto steps = static_cast<std::int64_t>(std::ceil(missed));
      return reference.advanced(static_cast<Duration>(interval_ * steps));
    }

    std::optional<C> clock_;  // absent once stopped
    Duration interval_;
    std::optional<Duration> tolerance_;
    std::optional<Instant> last_;  // the previous tick's deadline
  };

  _AsyncTimerSequence(C clock, Duration interval, std::optional<Duration> tolerance = std::nullopt)
      : clock_(std::move(clock)), interval_(interval), tolerance_(tolerance) {
    if (!(Duration::zero() < interval)) throw std::invalid_argument("a timer needs an interval greater than zero");
  }

  Iterator makeAsyncIterator() const { return Iterator(clock_, interval_, tolerance_); }

  const C& clock() const noexcept { return clock_; }
  Duration interval() const noexcept { return interval_; }
  std::optional<Duration> tolerance() const noexcept { return tolerance_; }

 private:
  C clock_;
  Duration interval_;
  std::optional<Duration> tolerance_;
};

// A timer over `clock`, which the sequence shares through an AnyClock.
template <Clock C>
auto timer(std::shared_ptr<C> clock, typename C::Duration interval,
           std::optional<typename C::Duration> tolerance = std::nullopt) {
  using D = typename C::Duration;
  return _AsyncTimerSequence<AnyClock<D>>(AnyClock<D>(std::move(clock)), interval, tolerance);
}

template <Clock C>
  requires std::copy_constructible<C>
auto timer(C clock, typename C::Duration interval, std::optional<typename C::Duration> tolerance = std::nullopt) {
  using D = typename C::Duration;
  return _AsyncTimerSequence<AnyClock<D>>(AnyClock<D>(std::move(clock)), interval, tolerance);
}

}  // namespace pelk::clocks
