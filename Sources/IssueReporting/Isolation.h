#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Task.h"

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

// Awaits `operation` on `isolation`, or here when there is none.
template <class F>
auto runIsolated(Isolation isolation, F operation) -> std::invoke_result_t<F&> {
  if (isolation) {
    // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
    auto task = core::spawnChild(std::move(*isolation), std::move(operation));
    co_return co_await task.value();
  }
  co_return co_await operation();
}
}  // namespace detail

}  // namespace pelk::issue_reporting
