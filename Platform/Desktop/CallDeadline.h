#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>

#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop {

// A GCancellable that cancels itself once `bound` has passed, for a blocking GIO or libsecret
// call that must not wait longer: GDBus's own time-out is 25 seconds per message, and a call
// that a wedged service never answers would hold its thread that long, or for ever where the
// library asks for no time-out. The call then fails with G_IO_ERROR_CANCELLED and expired() is
// true.
//
// The bound is on the service, not on the person at its dialog: while the call waits for a
// question the service put on the screen (pause() to resume()), the deadline does not count, and
// it counts the whole bound afresh once the question has ended. A dialog that vanished after the
// bound would be no answer, and asking again would only show it again.
//
// The bound is real time, as a socket's time-out is: it is measured on the I/O thread's timer,
// not on the replaceable clock, since what it waits for is the peer, not the program's logic.
//
// Lifetime: scoped to the call. The destructor disarms the timer without waiting for the I/O
// thread; a timer that fires after the call only cancels a cancellable nobody uses any more.
// Thread-safety: one thread makes, uses, pauses, resumes and destroys it; the timer fires on the
// I/O thread. A pause and an expiry never both win: pause() says which came first.
class CallDeadline {
 public:
  // How long GDBus waits for the reply to a message that was sent without a time-out of its own,
  // as libsecret sends them.
  static constexpr std::chrono::seconds gdbusTimeout{25};

  explicit CallDeadline(std::chrono::milliseconds bound);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const noexcept;
  // Whether the bound passed (and the cancellable was cancelled for it).
  bool expired() const noexcept;

  // Stops counting while a person answers a question: false when the bound had passed already
  // (the cancellable is cancelled, and stays so). Pausing a paused deadline changes nothing.
  bool pause();
  // Counts the whole bound again from now, after a pause(); nothing otherwise.
  void resume();
  // When the present count began: at construction, or at the latest resume().
  std::chrono::steady_clock::time_point countingSince() const noexcept;

  // Whether an error of `domain` and `code` is GDBus giving up on a reply (its own time-out, or
  // the bus saying none came), rather than an answer.
  static bool isTimeOut(GQuark domain, int code) noexcept;

 private:
  struct Armed;
  std::shared_ptr<Armed> armed_;
};

}  // namespace pelk::desktop
