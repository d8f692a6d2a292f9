#pragma once

#include <boost/asio/associated_executor.hpp>

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Core/Asio.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

namespace detail {
template <class T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::exception_ptr, std::variant<std::exception_ptr, T>>;
}

// The resume side of a suspended task: resuming (from any thread, exactly once) queues the task's
// next step on the task's own executor; it never runs the task inline. Move-only.
template <class T>
class TaskContinuation {
 public:
  template <class Handler>
  explicit TaskContinuation(Handler handler) {
    auto executor = asio::get_associated_executor(handler);
    resume_ = [handler = std::move(handler), executor](detail::Outcome<T> outcome) mutable {
      asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    };
  }

  template <class U = T>
    requires(!std::is_void_v<U>)
  void resume(U value) {
    take()(detail::Outcome<T>(std::in_place_index<1>, std::move(value)));
  }

  template <class U = T>
    requires std::is_void_v<U>
  void resume() {
    take()(detail::Outcome<T>());
  }

  // Call it once the catch block that caught `error` has ended: a thread still inside it holds a
  // reference that may be the last, freeing the exception after the task has read it, an order
  // libstdc++'s reference count makes invisible to ThreadSanitizer.
  void resumeThrowing(std::exception_ptr error) {
    if constexpr (std::is_void_v<T>) {
      take()(std::move(error));
    } else {
      take()(detail::Outcome<T>(std::in_place_index<0>, std::move(error)));
    }
  }

  explicit operator bool() const noexcept { return static_cast<bool>(resume_); }

 private:
  UniqueFunction<void(detail::Outcome<T>)> take() { return std::exchange(resume_, nullptr); }
  UniqueFunction<void(detail::Outcome<T>)> resume_;
};

// Suspends the calling task and hands `start` the continuation that resumes it. Like every wait
// that is not cancellation-aware, the caller decides what cancellation does (see onCancel).
template <class T, class Start>
awaitable<T> withContinuation(Start start) {
  auto initiate = [](auto handler, Start start) { start(TaskContinuation<T>(std::move(handler))); };
  if constexpr (std::is_void_v<T>) {
    // Asio rethrows a non-null exception_ptr delivered as the only argument.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        initiate, asio::use_awaitable, std::move(start));
  } else {
    auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(detail::Outcome<T>)>(
        initiate, asio::use_awaitable, std::move(start));
    if (outcome.index() == 0) std::rethrow_exception(std::get<0>(outcome));
    co_return std::move(std::get<1>(outcome));
  }
}

}  // namespace pelk::core
