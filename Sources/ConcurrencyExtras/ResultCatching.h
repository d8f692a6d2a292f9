#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Result.h"
#include "Platform/Core/Task.h"

namespace pelk::concurrency_extras {

namespace detail {
template <class R, class Operation>
core::awaitable<R> success(Operation& operation) {
  if constexpr (std::is_void_v<core::detail::TaskResultOf<Operation>>) {
    co_await operation();
    co_return R::success();
  } else {
    co_return R::success(co_await operation());
  }
}
}  // namespace detail

// Awaits `operation` and holds what it returned as a success, or what it threw as a failure. With
// a typed error E only an E is caught; anything else the operation throws passes on.
template <class E = std::exception_ptr, class Operation>
auto resultCatching(Operation operation) -> core::awaitable<core::Result<core::detail::TaskResultOf<Operation>, E>> {
  using R = core::Result<core::detail::TaskResultOf<Operation>, E>;
  std::optional<R> result;
  if constexpr (std::is_same_v<E, std::exception_ptr>) {
    try {
      result.emplace(co_await detail::success<R>(operation));
    } catch (...) {
      result.emplace(R::failure(std::current_exception()));
    }
  } else {
    try {
      result.emplace(co_await detail::success<R>(operation));
    } catch (const E& error) {
      result.emplace(R::failure(error));
    }
  }
  co_return std::move(*result);
}

}  // namespace pelk::concurrency_extras
