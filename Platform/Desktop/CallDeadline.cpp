#include "Platform/Desktop/CallDeadline.h"

#include <atomic>
#include <system_error>

#include <boost/asio/steady_timer.hpp>

#include "Platform/Core/Asio.h"
#include "Platform/Core/GlobalExecutor.h"

namespace pelk::desktop {

// Shared between the call's thread and the I/O thread's timer handler; the timer itself is only
// touched on the I/O thread.
struct CallDeadline::Armed {
  explicit Armed(core::asio::any_io_executor io)
      : cancellable(core::GObjectRef<GCancellable>::adopt(g_cancellable_new())), timer(std::move(io)) {}

  const core::GObjectRef<GCancellable> cancellable;
  std::atomic<bool> expired{false};
  core::asio::steady_timer timer;
};

CallDeadline::CallDeadline(std::chrono::milliseconds bound)
    : armed_(std::make_shared<Armed>(core::ioExecutor())) {
  core::asio::post(armed_->timer.get_executor(), [armed = armed_, bound] {
    armed->timer.expires_after(bound);
    armed->timer.async_wait([armed](const std::error_code& error) {
      if (error) return;  // disarmed
      armed->expired = true;
      g_cancellable_cancel(armed->cancellable.get());
    });
  });
}

CallDeadline::~CallDeadline() {
  core::asio::post(armed_->timer.get_executor(), [armed = armed_] { armed->timer.cancel(); });
}

GCancellable* CallDeadline::cancellable() const noexcept { return armed_->cancellable.get(); }

bool CallDeadline::expired() const noexcept { return armed_->expired; }

bool CallDeadline::isTimeOut(GQuark domain, int code) noexcept {
  if (domain == G_IO_ERROR) return code == G_IO_ERROR_TIMED_OUT;
  return domain == G_DBUS_ERROR &&
         (code == G_DBUS_ERROR_NO_REPLY || code == G_DBUS_ERROR_TIMEOUT || code == G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace pelk::desktop
