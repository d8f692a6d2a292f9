/*
 * Implements CallDeadline around a shared Armed state that the call's thread and a timer handler
 * on the I/O executor both hold. The constructor arms round 0. pause() marks the state paused and
 * bumps the round, so a pending expiry finds its round over; resume() bumps the round again,
 * restarts `since` and arms a fresh timer. Between expire() and pause(), whichever takes the mutex
 * first decides, and only expire() cancels the cancellable. The destructor only posts a timer
 * cancel, so Armed outlives the CallDeadline while a posted handler still holds it.
 */
#include "Platform/Desktop/CallDeadline.h"

#include <mutex>
#include <system_error>

#include <boost/asio/steady_timer.hpp>

#include "Platform/Core/Asio.h"
#include "Platform/Core/GlobalExecutor.h"

namespace pelk::desktop {

// Shared between the call's thread and the I/O thread's timer handler; the timer itself is only
// touched on the I/O thread.
struct CallDeadline::Armed : std::enable_shared_from_this<Armed> {
  enum class State { counting, paused, expired };

  Armed(core::asio::any_io_executor io, std::chrono::milliseconds bound)
      : cancellable(core::GObjectRef<GCancellable>::adopt(g_cancellable_new())), bound(bound), timer(std::move(io)) {}

  // Starts the bound for the count numbered `round`; a timer set for an earlier round (before a
  // pause) that fires late finds its round over.
  void arm(unsigned round) {
    // The timer is touched only on its executor. The handler's `self` keeps Armed alive until the
    // wait ends, even after the CallDeadline is gone.
    core::asio::post(timer.get_executor(), [self = shared_from_this(), round] {
      self->timer.expires_after(self->bound);
      self->timer.async_wait([self, round](const std::error_code& error) {
        // A wait cancelled by disarm(), or replaced by a later expires_after, reports an error and
        // expires nothing.
        if (!error) self->expire(round);
      });
    });
  }

  void expire(unsigned round) {
    {
      std::lock_guard lock(mutex);
      // Example: armed in round 0, paused (round 1), then resumed (round 2). The round-0 timer
      // firing late finds 0 != 2 and returns.
      if (state != State::counting || round != this->round) return;
      state = State::expired;
    }
    // Outside the lock, since cancelling can run the cancellable's handlers on this thread.
    g_cancellable_cancel(cancellable.get());
  }

  void disarm() {
    core::asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
  }

  const core::GObjectRef<GCancellable> cancellable;
  const std::chrono::milliseconds bound;
  core::asio::steady_timer timer;
  std::mutex mutex;
  State state = State::counting;  // guarded by mutex
  unsigned round = 0;             // guarded by mutex
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();  // guarded by mutex
};

CallDeadline::CallDeadline(std::chrono::milliseconds bound)
    : armed_(std::make_shared<Armed>(core::ioExecutor(), bound)) {
  armed_->arm(0);
}

CallDeadline::~CallDeadline() { armed_->disarm(); }

GCancellable* CallDeadline::cancellable() const noexcept { return armed_->cancellable.get(); }

bool CallDeadline::expired() const noexcept {
  std::lock_guard lock(armed_->mutex);
  return armed_->state == Armed::State::expired;
}

bool CallDeadline::pause() {
  {
    std::lock_guard lock(armed_->mutex);
    if (armed_->state == Armed::State::expired) return false;
    if (armed_->state == Armed::State::paused) return true;
    armed_->state = Armed::State::paused;
    // A timer that fires between here and the posted cancel finds its round over and does nothing.
    ++armed_->round;
  }
  armed_->disarm();
  return true;
}

void CallDeadline::resume() {
  unsigned round = 0;
  {
    std::lock_guard lock(armed_->mutex);
    if (armed_->state != Armed::State::paused) return;
    armed_->state = Armed::State::counting;
    armed_->since = std::chrono::steady_clock::now();
    // The round is taken under the lock so that the timer armed below matches the state it was
    // armed for.
    round = ++armed_->round;
  }
  armed_->arm(round);
}

std::chrono::steady_clock::time_point CallDeadline::countingSince() const noexcept {
  std::lock_guard lock(armed_->mutex);
  return armed_->since;
}

bool CallDeadline::isTimeOut(GQuark domain, int code) noexcept {
  // G_IO_ERROR_CANCELLED is not counted: a deadline's own expiry is read from expired() instead.
  if (domain == G_IO_ERROR) return code == G_IO_ERROR_TIMED_OUT;
  return domain == G_DBUS_ERROR &&
         (code == G_DBUS_ERROR_NO_REPLY || code == G_DBUS_ERROR_TIMEOUT || code == G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace pelk::desktop
