#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk::test {

namespace detail {
// Iterates GLib's default main context until `done` is set; stops the process if that takes
// longer than a generous guard (a hung test, not a timing check).
void iterateMainUntil(const bool& done);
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
  detail::iterateMainUntil(done);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the main loop until every job already queued on the main executor (and the jobs those
// queue) has run.
void drainMain();

}  // namespace pelk::test
