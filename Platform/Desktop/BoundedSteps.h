#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <utility>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/CallDeadline.h"

namespace pelk::desktop {

// The blocking steps of one call to a D-Bus service (a libsecret call each), every step under a
// CallDeadline of its own. Bounding each step rather than the whole call tells a service that is
// slow from one that does not answer: a call of many messages to a service that answers each of
// them, however slowly, still gets through, while a step that gets no answer ends the call.
//
// A step that failed once its bound had passed got no answer, whatever its error says: libsecret
// reports an item or collection whose properties never came as one that does not exist. The same
// holds for a step that failed after GDBus's own time-out (GDBus gives up on a message after
// CallDeadline::gdbusTimeout, and libsecret reports that the same way when the bound is longer).
//
// Lifetime: scoped to the call. Thread-safety: one thread makes, uses and destroys it.
class BoundedSteps {
 public:
  // `beforeEach`, when given, is called before every step, on the calling thread.
  BoundedSteps(std::chrono::milliseconds bound, std::function<void()> beforeEach)
      : bound_(bound), beforeEach_(std::move(beforeEach)) {}
  BoundedSteps(const BoundedSteps&) = delete;
  BoundedSteps& operator=(const BoundedSteps&) = delete;

  std::chrono::milliseconds bound() const noexcept { return bound_; }

  // Runs `step(GCancellable*, GError**)` under a deadline of its own and returns what it returns;
  // a step that fails sets `error`, which is cleared first.
  template <class Step>
  auto operator()(core::GErrorOwner& error, Step&& step) {
    if (beforeEach_) beforeEach_();
    const CallDeadline deadline(bound_);
    const auto started = std::chrono::steady_clock::now();
    auto result = std::forward<Step>(step)(deadline.cancellable(), error.out());
    if (error && (deadline.expired() || std::chrono::steady_clock::now() - started >= CallDeadline::gdbusTimeout)) {
      unanswered_ = true;
    }
    return result;
  }

  // Whether the call that ended with `error` got no answer: a step went unanswered, or GDBus gave
  // up waiting (CallDeadline::isTimeOut). False without an error.
  bool isNoAnswer(const GError* error) const noexcept {
    return error && (unanswered_ || CallDeadline::isTimeOut(error->domain, error->code));
  }

  // Forgets the steps so far, for the call made once more.
  void restart() noexcept { unanswered_ = false; }

 private:
  const std::chrono::milliseconds bound_;
  const std::function<void()> beforeEach_;
  bool unanswered_ = false;
};

}  // namespace pelk::desktop
