#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Sources/ConcurrencyExtras/ValueFactory.h"

namespace pelk::concurrency_extras {

// A value behind its own recursive lock, shared by reference (hold it in a std::shared_ptr; make()
// gives one). Reads hand out copies; nothing hands out a reference into the held value.
//
// Thread-safety: every member may be called from any thread. The closures of withValue and
// setValue run with the lock held: they may call back into the same instance on the same thread
// (the lock is recursive), but must not wait for another thread that needs this instance.
template <class Value>
class LockIsolated {
 public:
  // From a closure that produces the first value (and may throw). The lock is a member declared
  // before the value, so it exists before the closure runs and goes away with the half-built
  // instance when the closure throws. The closure runs without the lock: no other thread can see
  // the instance yet.
  template <ValueFactory<Value> Factory>
  explicit LockIsolated(Factory&& makeValue) : value_(std::invoke(makeValue)) {}

  explicit LockIsolated(Value value) : value_(std::move(value)) {}

  LockIsolated(const LockIsolated&) = delete;
  LockIsolated& operator=(const LockIsolated&) = delete;

  template <class Initial>
  static std::shared_ptr<LockIsolated> make(Initial&& initial) {
    return std::make_shared<LockIsolated>(std::forward<Initial>(initial));
  }

  // A copy of the held value.
  Value value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // A copy of one member of the value (a data-member pointer or a projection), read from a copy
  // taken under the lock.
  template <class Projection>
  auto read(Projection&& projection) const -> std::decay_t<std::invoke_result_t<Projection&, const Value&>> {
    std::lock_guard lock(mutex_);
    const Value copy = value_;
    return std::invoke(projection, copy);
  }

  // Runs `operation` on a copy of the value, under the lock, and stores the copy back whether or
  // not the operation throws: changes made before a throw survive. A nested withValue on the same
  // thread works on its own copy, and the outer call's copy replaces what it stored.
  template <class Operation>
  auto withValue(Operation&& operation) -> std::decay_t<std::invoke_result_t<Operation&, Value&>> {
    using R = std::decay_t<std::invoke_result_t<Operation&, Value&>>;
    std::lock_guard lock(mutex_);
    Value local = value_;
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(operation, local);
        value_ = std::move(local);
      } else {
        R result = std::invoke(operation, local);
        value_ = std::move(local);
        return result;
      }
    } catch (...) {
      value_ = std::move(local);
      throw;
    }
  }

  // Replaces the value with what `makeValue` produces, under the lock; a throw leaves the old
  // value in place.
  template <ValueFactory<Value> Factory>
  void setValue(Factory&& makeValue) {
    std::lock_guard lock(mutex_);
    Value replacement = std::invoke(makeValue);
    value_ = std::move(replacement);
  }

  void setValue(Value newValue) {
    std::lock_guard lock(mutex_);
    value_ = std::move(newValue);
  }

 private:
  mutable std::recursive_mutex mutex_;  // must stay declared before value_ (see the constructor)
  Value value_;
};

}  // namespace pelk::concurrency_extras
