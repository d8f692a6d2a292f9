#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/system_executor.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/ContextExecutor.h"
#include "Platform/Core/TaskContext.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::core {

// Accepted where a task is started, and ignored: every task of an executor is equal.
enum class TaskPriority { high, medium, low, userInitiated, utility, background };

namespace detail {

template <class T>
class TaskState {
 public:
  explicit TaskState(std::shared_ptr<TaskContext> context) : context(std::move(context)) {}

  void finish(Outcome<T> outcome) {
    std::vector<TaskContinuation<void>> waiters;
    {
      std::lock_guard lock(mutex_);
      outcome_.emplace(std::move(outcome));
      waiters.swap(waiters_);
    }
    parentLink.reset();
    for (auto& waiter : waiters) waiter.resume();
  }

  bool isFinished() {
    std::lock_guard lock(mutex_);
    return outcome_.has_value();
  }

  // Static with a shared owner: the awaiting coroutine keeps the state alive however the Task
  // handle it came from is dropped.
  static awaitable<T> value(std::shared_ptr<TaskState> self) {
    if (!self->isFinished()) {
      co_await withContinuation<void>([&self](TaskContinuation<void> waiter) {
        std::unique_lock lock(self->mutex_);
        if (self->outcome_) {
          lock.unlock();
          waiter.resume();
        } else {
          self->waiters_.push_back(std::move(waiter));
        }
      });
    }
    // The outcome is written once, before any waiter is resumed, and never changes afterwards.
    const auto& outcome = *self->outcome_;
    if constexpr (std::is_void_v<T>) {
      if (outcome) std::rethrow_exception(outcome);
    } else {
      if (outcome.index() == 0) std::rethrow_exception(std::get<0>(outcome));
      co_return std::get<1>(outcome);
    }
  }

  const std::shared_ptr<TaskContext> context;
  CancellationRegistration parentLink;  // cancels this task with the task that started it

 private:
  std::mutex mutex_;
  std::optional<Outcome<T>> outcome_;
  std::vector<TaskContinuation<void>> waiters_;
};

template <class F>
using TaskResultOf = typename std::invoke_result_t<F&>::value_type;

}  // namespace detail

// A handle to a running coroutine and its shared result. Copies share the task. Dropping every
// handle neither cancels nor stops the task.
//
// Thread-safety: every member may be called from any thread.
template <class T = void>
class Task {
 public:
  using Value = T;

  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Marks the task cancelled and runs its cancellation handlers (and so cancels its children).
  void cancel() const { state_->context->cancel(); }
  bool isCancelled() const noexcept { return state_->context->isCancelled(); }
  bool isFinished() const { return state_->isFinished(); }

  // Waits for the task's result, or rethrows what the task threw. Waiting does not respond to the
  // waiter's own cancellation (see cancellableValue for that).
  awaitable<T> value() const { return detail::TaskState<T>::value(state_); }

  friend bool operator==(const Task& a, const Task& b) noexcept { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class F>
auto startTask(asio::any_io_executor executor, std::shared_ptr<TaskContext> context, F operation,
               CancellationRegistration parentLink = {}) -> Task<TaskResultOf<F>> {
  using T = TaskResultOf<F>;
  auto state = std::make_shared<TaskState<T>>(context);
  state->parentLink = std::move(parentLink);
  asio::co_spawn(
      ContextExecutor(std::move(executor), std::move(context)),
      [state, operation = std::move(operation)]() mutable -> awaitable<void> {
        std::optional<Outcome<T>> outcome;
        try {
          if constexpr (std::is_void_v<T>) {
            co_await operation();
            outcome.emplace();
          } else {
            outcome.emplace(std::in_place_index<1>, co_await operation());
          }
        } catch (...) {
          if constexpr (std::is_void_v<T>) {
            outcome.emplace(std::current_exception());
          } else {
            outcome.emplace(std::in_place_index<0>, std::current_exception());
          }
        }
        state->finish(std::move(*outcome));
      },
      asio::bind_executor(asio::system_executor(), asio::detached));
  return Task<T>(std::move(state));
}

}  // namespace detail

// Starts `operation` (a callable returning an awaitable) on `executor` as an unstructured task:
// it takes the current task's task-local values but not its cancellation.
template <class F>
auto spawn(asio::any_io_executor executor, F operation, TaskPriority = TaskPriority::medium) {
  return detail::startTask(std::move(executor), std::make_shared<TaskContext>(TaskContext::current().bindings),
                           std::move(operation));
}

// Starts a task that inherits nothing: no task-local values, no cancellation.
template <class F>
auto spawnDetached(asio::any_io_executor executor, F operation, TaskPriority = TaskPriority::medium) {
  return detail::startTask(std::move(executor), std::make_shared<TaskContext>(), std::move(operation));
}

// Starts a child of the current task: it takes the task-local values and is cancelled when the
// current task is (at once, if it already is).
template <class F>
auto spawnChild(asio::any_io_executor executor, F operation, TaskPriority = TaskPriority::medium) {
  auto& parent = TaskContext::current();
  auto context = std::make_shared<TaskContext>(parent.bindings);
  auto link = parent.onCancel([weak = std::weak_ptr<TaskContext>(context)] {
    if (auto child = weak.lock()) child->cancel();
  });
  return detail::startTask(std::move(executor), std::move(context), std::move(operation), std::move(link));
}

// Runs `operation` on `executor` as a child of the current task and waits for its result: the
// hop to another actor ("await MainActor.run").
template <class F>
auto runOn(asio::any_io_executor executor, F operation) -> awaitable<detail::TaskResultOf<F>> {
  // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
  auto task = spawnChild(std::move(executor), std::move(operation));
  co_return co_await task.value();
}

// Lets every job queued on the current executor before this call run first.
inline awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace pelk::core
