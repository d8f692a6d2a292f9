#pragma once

#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/ValueFactory.h"

namespace pelk::concurrency_extras {

// A value owned by an actor: every operation runs, one at a time, on the actor's own strand over
// the global executor, and callers await it. Copies of an ActorIsolated are handles to the same
// actor. An awaited operation always runs to its end (cancelling the caller does not abandon it).
//
// Thread-safety: every member may be called from any thread. The closures of withValue and
// setValue run on the actor and are synchronous: they cannot suspend, so they hold the actor for
// their whole run.
template <class Value>
class ActorIsolated {
 public:
  // From a closure that produces the first value (and may throw). The actor's strand is set up
  // first; when the closure throws, it is torn down with the half-built state.
  template <ValueFactory<Value> Factory>
  explicit ActorIsolated(Factory&& makeValue) : state_(std::make_shared<State>(std::forward<Factory>(makeValue))) {}

  explicit ActorIsolated(Value value)
      : state_(std::make_shared<State>([&value]() -> Value { return std::move(value); })) {}

  // A copy of the held value.
  core::awaitable<Value> value() const {
    return onActor(state_, [](Value& held) -> Value { return held; });
  }

  // Runs `operation` on a copy of the value, on the actor, and stores the copy back whether or
  // not the operation throws.
  template <class Operation>
  auto withValue(Operation operation) const -> core::awaitable<std::decay_t<std::invoke_result_t<Operation&, Value&>>> {
    using R = std::decay_t<std::invoke_result_t<Operation&, Value&>>;
    return onActor(state_, [operation = std::move(operation)](Value& held) mutable -> R {
      Value local = held;
      try {
        if constexpr (std::is_void_v<R>) {
          std::invoke(operation, local);
          held = std::move(local);
        } else {
          R result = std::invoke(operation, local);
          held = std::move(local);
          return result;
        }
      } catch (...) {
        held = std::move(local);
        throw;
      }
    });
  }

  // Replaces the value with what `makeValue` produces, on the actor; a throw leaves the old value.
  template <ValueFactory<Value> Factory>
  core::awaitable<void> setValue(Factory makeValue) const {
    return onActor(state_, [makeValue = std::move(makeValue)](Value& held) mutable {
      Value replacement = std::invoke(makeValue);
      held = std::move(replacement);
    });
  }

  core::awaitable<void> setValue(Value newValue) const {
    return onActor(state_, [newValue = std::move(newValue)](Value& held) mutable { held = std::move(newValue); });
  }

  friend bool operator==(const ActorIsolated& a, const ActorIsolated& b) noexcept { return a.state_ == b.state_; }

 private:
  struct State {
    template <class Factory>
    explicit State(Factory&& makeValue)
        : strand(core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor()))),
          value(std::invoke(makeValue)) {}

    core::asio::strand<core::asio::any_io_executor> strand;  // declared before value (see the constructor)
    Value value;                                             // touched only by jobs on `strand`
  };

  // Runs `job` on the strand as a child of the calling task and waits for it. The job is
  // synchronous, so the strand runs it in one piece. The operation owns the state, so an
  // awaitable outlives the handle it came from. Not itself a coroutine: g++ 12 releases the
  // by-value parameters of a coroutine that defines a mutable coroutine lambda one time too many.
  template <class Job>
  static auto onActor(std::shared_ptr<State> state, Job job) -> core::awaitable<std::invoke_result_t<Job&, Value&>> {
    using R = std::invoke_result_t<Job&, Value&>;
    auto strand = state->strand;
    return core::runOn(std::move(strand),
                       [state = std::move(state), job = std::move(job)]() mutable -> core::awaitable<R> {
                         if constexpr (std::is_void_v<R>) {
                           job(state->value);
                           co_return;
                         } else {
                           co_return job(state->value);
                         }
                       });
  }

  std::shared_ptr<State> state_;
};

}  // namespace pelk::concurrency_extras
