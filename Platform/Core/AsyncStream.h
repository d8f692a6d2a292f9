#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

// How many elements a stream keeps while its consumer is not waiting, and which it drops.
struct BufferingPolicy {
  enum class Kind { unbounded, bufferingOldest, bufferingNewest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  static constexpr BufferingPolicy unbounded() { return {}; }
  // Keeps the first `limit` elements; later ones are dropped while the buffer is full.
  static constexpr BufferingPolicy bufferingOldest(std::size_t limit) { return {Kind::bufferingOldest, limit}; }
  // Keeps the last `limit` elements; the oldest is dropped to make room.
  static constexpr BufferingPolicy bufferingNewest(std::size_t limit) { return {Kind::bufferingNewest, limit}; }
};

// Why a stream ended, as its termination handler hears it.
enum class Termination { finished, cancelled };

template <class T>
struct YieldResult {
  enum class Kind { enqueued, dropped, terminated };
  Kind kind;
  std::size_t remaining = 0;     // enqueued: room left in the buffer
  std::optional<T> dropped = {};  // dropped: the element that was thrown away

  static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
};

namespace detail {

[[noreturn]] inline void secondConsumer() {
  std::fputs("Fatal error: attempt to await next() on more than one task\n", stderr);
  std::abort();
}

template <class T>
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  virtual awaitable<std::optional<T>> next() = 0;
  // The consumer side (the stream and every iterator) has gone away.
  virtual void consumerGone() {}
};

// The push-based stream's state, shared by the consumer side and every continuation.
template <class T, bool Throws>
class StreamStorage final : public StreamSource<T>, public std::enable_shared_from_this<StreamStorage<T, Throws>> {
 public:
  explicit StreamStorage(BufferingPolicy policy) : policy_(policy) {}

  YieldResult<T> yield(T value) {
    using Kind = typename YieldResult<T>::Kind;
    std::unique_lock lock(mutex_);
    if (terminal_) return {Kind::terminated};
    if (waiter_ && buffer_.empty()) {
      auto waiter = std::move(*waiter_);
      waiter_.reset();
      lock.unlock();
      waiter.resume(std::optional<T>(std::move(value)));
      return {Kind::enqueued, policy_.kind == BufferingPolicy::Kind::unbounded ? YieldResult<T>::unlimited : policy_.limit};
    }
    const auto count = buffer_.size();
    switch (policy_.kind) {
      case BufferingPolicy::Kind::unbounded:
        buffer_.push_back(std::move(value));
        return {Kind::enqueued, YieldResult<T>::unlimited};
      case BufferingPolicy::Kind::bufferingOldest:
        if (count < policy_.limit) {
          buffer_.push_back(std::move(value));
          return {Kind::enqueued, policy_.limit - (count + 1)};
        }
        return {Kind::dropped, 0, std::move(value)};
      case BufferingPolicy::Kind::bufferingNewest:
        if (count < policy_.limit) {
          buffer_.push_back(std::move(value));
          return {Kind::enqueued, policy_.limit - (count + 1)};
        }
        if (count > 0) {
          YieldResult<T> result{Kind::dropped, 0, std::move(buffer_.front())};
          buffer_.pop_front();
          buffer_.push_back(std::move(value));
          return result;
        }
        return {Kind::dropped, 0, std::move(value)};
    }
    return {Kind::terminated};
  }

  void finish(std::exception_ptr error = nullptr) {
    std::unique_lock lock(mutex_);
    auto handler = std::move(onTermination_);
    onTermination_ = nullptr;
    if (!terminal_) {
      terminal_ = true;
      if constexpr (Throws) error_ = std::move(error);
    }
    // A waiting consumer means the buffer is empty.
    std::optional<TaskContinuation<std::optional<T>>> waiter;
    std::exception_ptr pending;
    if (waiter_) {
      waiter.swap(waiter_);
      pending = std::exchange(error_, nullptr);
    }
    lock.unlock();
    if (handler) handler(Termination::finished);
    if (waiter) {
      if (pending) {
        waiter->resumeThrowing(pending);
      } else {
        waiter->resume(std::nullopt);
      }
    }
  }

  void cancel() {
    UniqueFunction<void(Termination)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = std::move(onTermination_);
      onTermination_ = nullptr;
    }
    if (handler) handler(Termination::cancelled);
    finish();
  }

  void setOnTermination(UniqueFunction<void(Termination)> handler) {
    UniqueFunction<void(Termination)> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(onTermination_, std::move(handler));
  }

  awaitable<std::optional<T>> next() override {
    if (std::optional<T> ready; takeReady(ready)) co_return ready;
    auto self = this->shared_from_this();
    auto registration = onCancel([self] { self->cancel(); });
    co_return co_await withContinuation<std::optional<T>>([&self](TaskContinuation<std::optional<T>> waiter) {
      std::unique_lock lock(self->mutex_);
      if (!self->buffer_.empty()) {
        auto value = std::move(self->buffer_.front());
        self->buffer_.pop_front();
        lock.unlock();
        waiter.resume(std::optional<T>(std::move(value)));
      } else if (self->terminal_) {
        auto error = std::exchange(self->error_, nullptr);
        lock.unlock();
        if (error) {
          waiter.resumeThrowing(error);
        } else {
          waiter.resume(std::nullopt);
        }
      } else if (self->waiter_) {
        secondConsumer();
      } else {
        self->waiter_.emplace(std::move(waiter));
      }
    });
  }

  void consumerGone() override { cancel(); }

 private:
  // Takes an element, or the end, that is already there without suspending: true when `out`
  // holds the answer. Throws a finished throwing stream's error once.
  bool takeReady(std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      return true;
    }
    if (terminal_) {
      if (auto error = std::exchange(error_, nullptr)) {
        lock.unlock();
        std::rethrow_exception(error);
      }
      return true;
    }
    return false;
  }

  const BufferingPolicy policy_;
  std::mutex mutex_;
  std::deque<T> buffer_;
  bool terminal_ = false;
  std::exception_ptr error_;
  std::optional<TaskContinuation<std::optional<T>>> waiter_;
  UniqueFunction<void(Termination)> onTermination_;
};

// The pull-based stream: each next() awaits the producer, until it yields nothing (or throws,
// for the throwing variant, or the consumer is cancelled).
template <class T, bool Throws>
class UnfoldingSource final : public StreamSource<T> {
 public:
  using Producer = UniqueFunction<awaitable<std::optional<T>>()>;

  UnfoldingSource(Producer produce, UniqueFunction<void()> onCancel)
      : state_(std::make_shared<State>(std::make_shared<Producer>(std::move(produce)), std::move(onCancel))) {}

  // The cancellation handler is registered before the producer is taken: for a consumer that is
  // already cancelled it runs at once and ends the stream, so the producer is never called.
  awaitable<std::optional<T>> next() override {
    auto registration = onCancel([state = state_] {
      UniqueFunction<void()> handler;
      {
        std::lock_guard lock(state->mutex);
        state->produce.reset();
        handler = std::move(state->onCancel);
        state->onCancel = nullptr;
      }
      if (handler) handler();
    });
    std::shared_ptr<Producer> produce;
    {
      std::lock_guard lock(state_->mutex);
      produce = state_->produce;
    }
    if (!produce) co_return std::nullopt;
    std::optional<T> result;
    try {
      result = co_await (*produce)();
    } catch (...) {
      end();
      if constexpr (Throws) throw;
    }
    if (!result) end();
    co_return result;
  }

 private:
  struct State {
    State(std::shared_ptr<Producer> produce, UniqueFunction<void()> onCancel)
        : produce(std::move(produce)), onCancel(std::move(onCancel)) {}
    std::mutex mutex;
    std::shared_ptr<Producer> produce;
    UniqueFunction<void()> onCancel;
  };

  void end() {
    std::lock_guard lock(state_->mutex);
    state_->produce.reset();
  }

  std::shared_ptr<State> state_;
};

// Owned by the stream and its iterators only: when the last of them goes, the source hears it.
template <class T>
struct StreamConsumer {
  explicit StreamConsumer(std::shared_ptr<StreamSource<T>> source) : source(std::move(source)) {}
  ~StreamConsumer() { source->consumerGone(); }
  StreamConsumer(const StreamConsumer&) = delete;
  StreamConsumer& operator=(const StreamConsumer&) = delete;
  std::shared_ptr<StreamSource<T>> source;
};

}  // namespace detail

// A single-consumer asynchronous stream fed through a Continuation (push) or by a producer
// function (pull). AsyncStream ends quietly; AsyncThrowingStream may end with an error.
//
// Thread-safety: a Continuation may be used from any thread. One task at a time awaits next();
// a second concurrent waiter stops the process. Cancelling the waiting task ends the stream
// (buffered elements are still delivered first). When the stream and all its iterators are
// gone, the stream terminates as cancelled and later yields report `terminated`.
template <class T, bool Throws>
class BasicAsyncStream {
  using Storage = detail::StreamStorage<T, Throws>;

 public:
  using Element = T;

  class Continuation {
   public:
    explicit Continuation(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

    YieldResult<T> yield(T value) const { return storage_->yield(std::move(value)); }
    // Ends the stream after the buffered elements; the throwing variant may end with `error`.
    void finish() const { storage_->finish(); }
    void finish(std::exception_ptr error) const
      requires Throws
    {
      storage_->finish(std::move(error));
    }
    // Runs once, when the stream finishes or its consumer is cancelled or goes away.
    void onTermination(UniqueFunction<void(Termination)> handler) const {
      storage_->setOnTermination(std::move(handler));
    }

   private:
    std::shared_ptr<Storage> storage_;
  };

  class Iterator {
   public:
    explicit Iterator(std::shared_ptr<detail::StreamConsumer<T>> consumer) : consumer_(std::move(consumer)) {}
    // The next element, or nothing once the stream has ended.
    awaitable<std::optional<T>> next() { return consumer_->source->next(); }

   private:
    std::shared_ptr<detail::StreamConsumer<T>> consumer_;
  };

  // Calls `build` at once with the stream's continuation.
  template <class Build>
  explicit BasicAsyncStream(BufferingPolicy policy, Build&& build) {
    auto storage = std::make_shared<Storage>(policy);
    consumer_ = std::make_shared<detail::StreamConsumer<T>>(storage);
    std::forward<Build>(build)(Continuation(storage));
  }

  template <class Build>
    requires std::is_invocable_v<Build&, Continuation>
  explicit BasicAsyncStream(Build&& build) : BasicAsyncStream(BufferingPolicy::unbounded(), std::forward<Build>(build)) {}

  // The pull form: `produce` is awaited for each element; nothing ends the stream. `onCancel`
  // runs when the consuming task is cancelled during a wait. A consumer that is already
  // cancelled finds the end without `produce` being called.
  static BasicAsyncStream unfolding(UniqueFunction<awaitable<std::optional<T>>()> produce,
                                    UniqueFunction<void()> onCancel = nullptr) {
    return BasicAsyncStream(std::make_shared<detail::UnfoldingSource<T, Throws>>(std::move(produce), std::move(onCancel)));
  }

  struct Pair;
  static Pair makeStream(BufferingPolicy policy = BufferingPolicy::unbounded());

  Iterator makeAsyncIterator() const { return Iterator(consumer_); }

 private:
  explicit BasicAsyncStream(std::shared_ptr<detail::StreamSource<T>> source)
      : consumer_(std::make_shared<detail::StreamConsumer<T>>(std::move(source))) {}

  std::shared_ptr<detail::StreamConsumer<T>> consumer_;
};

template <class T, bool Throws>
struct BasicAsyncStream<T, Throws>::Pair {
  BasicAsyncStream stream;
  Continuation continuation;
};

template <class T, bool Throws>
auto BasicAsyncStream<T, Throws>::makeStream(BufferingPolicy policy) -> Pair {
  std::optional<Continuation> continuation;
  BasicAsyncStream stream(policy, [&](Continuation c) { continuation.emplace(std::move(c)); });
  return Pair{std::move(stream), std::move(*continuation)};
}

template <class T>
using AsyncStream = BasicAsyncStream<T, false>;
template <class T>
using AsyncThrowingStream = BasicAsyncStream<T, true>;

}  // namespace pelk::core
