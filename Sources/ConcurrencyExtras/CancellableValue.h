#pragma once

#include "Platform/Core/Asio.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Task.h"

namespace pelk::concurrency_extras {

// Waits for `task`'s result (or rethrows its error), and cancels `task` when the waiting task is
// cancelled. What comes back is always the awaited task's own outcome.
template <class T>
core::awaitable<T> cancellableValue(core::Task<T> task) {
  return core::withTaskCancellationHandler([task] { return task.value(); }, [task] { task.cancel(); });
}

}  // namespace pelk::concurrency_extras
