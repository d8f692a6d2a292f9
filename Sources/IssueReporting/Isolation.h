#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::issue_reporting {

// Where an asynchronous scope runs its body: an executor to hop to (as a child task, so it keeps
// the task-local values and the cancellation of the caller), or none to stay where the caller is.
using Isolation = std::optional<core::asio::any_io_executor>;

namespace detail {
template <class>
inline constexpr bool isAwaitable = false;
template <class T, class E>
inline constexpr bool isAwaitable<core::awaitable<T, E>> = true;

template <class F>
concept AsyncOperation = std::is_invocable_v<F&> && isAwaitable<std::invoke_result_t<F&>>;
template <class F>
concept SyncOperation = std::is_invocable_v<F&> && !isAwaitable<std::invoke_result_t<F&>>;

template <class F>
using AsyncResult = typename std::invoke_result_t<F&>::value_type;

// The child task of a hop: awaits the operation where it runs, then hands the outcome back
// through `resume`, keeping nothing of it. Had the outcome been the task's own result, the task's
// state would hold the error, and the pool thread ending the task could be the one to let go of
// it last: freeing it after, and unordered with, the caller's reading of it.
template <class F>
struct Hop {
  using T = AsyncResult<F>;

  F operation;
  core::TaskContinuation<T> resume;

  core::awaitable<void> operator()() {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation();
        value.emplace(true);
      } else {
        value.emplace(co_await operation());
      }
    } catch (...) {
      error = std::current_exception();
    }
    // After the catch block: this thread holds no other reference to the error.
    if (error) {
      resume.resumeThrowing(std::move(error));
    } else if constexpr (std::is_void_v<T>) {
      resume.resume();
    } else {
      resume.resume(std::move(*value));
    }
  }
};

// Awaits `operation` on `isolation` (as a child task, so it keeps the caller's task-local values
// and cancellation), or here when there is none.
template <class F>
auto runIsolated(Isolation isolation, F operation) -> std::invoke_result_t<F&> {
  using T = AsyncResult<F>;
  if (isolation) {
    auto start = [&](core::TaskContinuation<T> resume) {
      core::spawnChild(std::move(*isolation), Hop<F>{std::move(operation), std::move(resume)});
    };
    // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
    auto hop = core::withContinuation<T>(std::move(start));
    co_return co_await std::move(hop);
  }
  co_return co_await operation();
}
}  // namespace detail

}  // namespace pelk::issue_reporting
