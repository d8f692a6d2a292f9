#pragma once

#include <type_traits>

#include "Platform/Core/Asio.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/TaskContext.h"

namespace pelk::core {

// Whether the current task has been cancelled. Cancellation is cooperative and sticky: nothing
// stops a task; its sleeps and stream waits end early and its checks throw.
inline bool isCancelled() noexcept { return TaskContext::current().isCancelled(); }

// Throws CancellationError when the current task has been cancelled.
inline void checkCancellation() {
  if (isCancelled()) throw CancellationError();
}

// Registers `handler` for the current task (it runs at once if the task is already cancelled).
// The handler runs on the cancelling thread, at most once, and never after the returned
// registration is reset or destroyed: resetting waits for a handler already running elsewhere.
// An operation that hands its continuation to another thread registers first and lets the
// handler mark the operation, since after the hand-off its own frame may already be gone.
[[nodiscard]] inline CancellationRegistration onCancel(UniqueFunction<void()> handler) {
  return TaskContext::current().onCancel(std::move(handler));
}

// Runs `operation` with `handler` registered for the current task's cancellation. The handler
// may run on another thread while the operation runs, so it must only touch thread-safe state;
// it has finished before this returns.
template <class Operation, class Handler>
auto withTaskCancellationHandler(Operation operation, Handler handler) -> std::invoke_result_t<Operation&> {
  auto registration = onCancel(std::move(handler));
  co_return co_await operation();
}

}  // namespace pelk::core
