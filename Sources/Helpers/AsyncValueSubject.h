#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"

namespace pelk::helpers {

// A current value and any number of streams of it: each stream starts with the value current
// when it was taken, then receives every later value in the order yield() stored them, buffered
// by the subject's policy. Finishing (or destroying) the subject ends every stream once its
// consumer has drained what was buffered.
//
// Thread-safety: every member may be called from any thread. The state lives in one
// LockIsolated; values are handed to the streams under its lock, so each stream's buffer sees
// the yields in order. Streams refer to the state weakly: a stream whose subject is gone simply
// ends.
template <class T>
class AsyncValueSubject {
 public:
  using Stream = core::AsyncStream<T>;

  explicit AsyncValueSubject(T initialValue, core::BufferingPolicy bufferingPolicy = core::BufferingPolicy::unbounded())
      : bufferingPolicy_(bufferingPolicy), mutableState_(std::make_shared<State>(MutableState{std::move(initialValue)})) {}

  ~AsyncValueSubject() { finish(); }
  AsyncValueSubject(const AsyncValueSubject&) = delete;
  AsyncValueSubject& operator=(const AsyncValueSubject&) = delete;

  T value() const { return mutableState_->read(&MutableState::value); }

  // Stores `value` and hands it to every open stream; after finish() does nothing at all.
  void yield(T value) {
    mutableState_->withValue([&](MutableState& state) {
      if (state.finished) return;
      state.value = std::move(value);
      for (auto& [id, continuation] : state.continuations) continuation.yield(state.value);
    });
  }

  void setValue(T value) { yield(std::move(value)); }

  // Ends every open stream; later yields and finishes do nothing.
  void finish() {
    mutableState_->withValue([](MutableState& state) {
      if (state.finished) return;
      state.finished = true;
      // Finishing runs each stream's termination handler here, which takes the lock again on
      // this thread; the registrations are out of the state first, so it finds nothing to remove.
      auto continuations = std::exchange(state.continuations, {});
      for (auto& [id, continuation] : continuations) continuation.finish();
    });
  }

  // A new stream: the current value first, then every later one. Its registration goes when its
  // consumer stops (the iteration ends, its task is cancelled, or the stream is dropped). Taken
  // after finish(), it yields the current value and ends, rather than waiting for ever.
  Stream values() const {
    return Stream(bufferingPolicy_, [this](typename Stream::Continuation continuation) {
      mutableState_->withValue([&](MutableState& state) {
        continuation.yield(state.value);
        if (state.finished) {
          continuation.finish();
          return;
        }
        if (state.count == std::numeric_limits<std::uint64_t>::max()) {
          std::fputs("Fatal error: AsyncValueSubject stream count overflowed\n", stderr);
          std::abort();
        }
        const auto id = ++state.count;
        continuation.onTermination([weak = std::weak_ptr<State>(mutableState_), id](core::Termination) {
          if (auto state = weak.lock()) state->withValue([id](MutableState& s) { s.continuations.erase(id); });
        });
        state.continuations.emplace(id, std::move(continuation));
      });
    });
  }

  // Starts an unstructured task on the global executor that calls `handler` with each value of a
  // stream taken now (the current value first), in order, and stops once the task is cancelled,
  // checking before each call. The priority is accepted and ignored, as everywhere in the runtime.
  core::Task<void> onChange(std::optional<core::TaskPriority> priority, std::function<void(const T&)> handler) const {
    return core::spawn(core::globalExecutor(), Listener{values(), std::move(handler)},
                       priority.value_or(core::TaskPriority::medium));
  }

 private:
  struct MutableState {
    T value;
    std::map<std::uint64_t, typename Stream::Continuation> continuations = {};
    std::uint64_t count = 0;
    bool finished = false;
  };
  using State = concurrency_extras::LockIsolated<MutableState>;

  // A named callable rather than a coroutine lambda, so its members are plainly its own.
  struct Listener {
    Stream stream;
    std::function<void(const T&)> handler;

    core::awaitable<void> operator()() {
      auto iterator = stream.makeAsyncIterator();
      for (;;) {
        auto next = co_await iterator.next();
        if (!next || core::isCancelled()) co_return;
        handler(*next);
      }
    }
  };

  const core::BufferingPolicy bufferingPolicy_;
  const std::shared_ptr<State> mutableState_;
};

}  // namespace pelk::helpers
