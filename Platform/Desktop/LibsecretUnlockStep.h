#pragma once

#include <gio/gio.h>

#include <chrono>

#include "Platform/Desktop/CallDeadline.h"

namespace pelk::desktop::libsecretstore {

// One step of an unlock before the question (opening the unlock client, reaching the default
// collection, finding the items handed out locked), bounded as a blocking step is (BoundedSteps):
// the asynchronous call is given cancellable(), and a step that failed past its bound, or past
// GDBus's own time-out, got no answer whatever its error says.
//
// Lifetime: one step; a new one for each (the unlock holds it across the step's co_await).
// Thread-safety: used only by the unlock that made it; the deadline's timer fires on the I/O
// thread. Time-outs: `bound`, from its making.
class UnlockStep {
 public:
  explicit UnlockStep(std::chrono::milliseconds bound) : deadline_(bound), started_(std::chrono::steady_clock::now()) {}
  GCancellable* cancellable() const noexcept { return deadline_.cancellable(); }
  // Whether the step that failed with an error of `domain` and `code` got no answer.
  bool isNoAnswer(GQuark domain, int code) const noexcept {
    return deadline_.expired() || std::chrono::steady_clock::now() - started_ >= CallDeadline::gdbusTimeout ||
           CallDeadline::isTimeOut(domain, code);
  }

 private:
  const CallDeadline deadline_;
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace pelk::desktop::libsecretstore
