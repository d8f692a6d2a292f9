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
// A question the service puts to a person during a step (a dialog of its own) is no silence: the
// code that performs it pauses the running step's deadline (running()) until it has ended, and
// the time spent on it does not count towards GDBus's time-out either.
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
    CallDeadline deadline(bound_);
    const Running running(*this, deadline);
    auto result = std::forward<Step>(step)(deadline.cancellable(), error.out());
    if (error && (deadline.expired() ||
                  std::chrono::steady_clock::now() - deadline.countingSince() >= CallDeadline::gdbusTimeout)) {
      unanswered_ = true;
    }
    return result;
  }

  // The deadline of the step under way on this thread; null between steps.
  CallDeadline* running() const noexcept { return running_; }

  // Whether the call that ended with `error` got no answer: a step went unanswered, or GDBus gave
  // up waiting (CallDeadline::isTimeOut). False without an error.
  bool isNoAnswer(const GError* error) const noexcept {
    return error && (unanswered_ || CallDeadline::isTimeOut(error->domain, error->code));
  }

  // Forgets the steps so far, for the call made once more.
  void restart() noexcept { unanswered_ = false; }

 private:
  // Marks the step under way for running(), for as long as it runs.
  struct Running {
    Running(BoundedSteps& steps, CallDeadline& deadline) : steps(steps) { steps.running_ = &deadline; }
    ~Running() { steps.running_ = nullptr; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    BoundedSteps& steps;
  };

  const std::chrono::milliseconds bound_;
  const std::function<void()> beforeEach_;
  bool unanswered_ = false;
  CallDeadline* running_ = nullptr;
};

}  // namespace pelk::desktop
