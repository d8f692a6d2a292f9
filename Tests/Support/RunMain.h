#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

namespace detail {
// A task still running after this hangs (a guard, not a timing check): the process stops, since
// the task still refers to the caller's stack.
inline constexpr std::chrono::seconds runMainGuard{120};
[[noreturn]] void abortHungTask(const char* waiter);
}  // namespace detail

// Runs `operation` as a task on the main executor, drives the main loop on this thread until the
// task ends, and returns its result or rethrows its error.
template <class F>
auto runMain(F operation) -> core::detail::TaskResultOf<F> {
  using T = core::detail::TaskResultOf<F>;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation();
        result.emplace(true);
      } else {
        result.emplace(co_await operation());
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  if (!iterateMainUntil([&] { return done; }, detail::runMainGuard)) detail::abortHungTask("runMain");
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the main loop until every job already queued on the main executor (and the jobs those
// queue) has run.
void drainMain();

}  // namespace pelk::test
