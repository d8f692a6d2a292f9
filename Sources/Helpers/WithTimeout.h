#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/ContextExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContext.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/Helpers/TimeoutError.h"

namespace pelk::helpers {

namespace detail {

// The executor a task runs on, without the task's own context around it.
inline core::asio::any_io_executor innerExecutor(const core::asio::any_io_executor& executor) {
  if (const auto* task = executor.target<core::ContextExecutor>()) return task->inner();
  return executor;
}

// One side of the race: `start` (a callable returning an awaitable) runs as a task with
// `context` on `executor`. The group's cancellation signal cancels that context, which is how
// the runtime's sleeps and stream waits hear it (they do not listen to Asio's signals).
template <class Signature, class Start>
auto contestant(core::asio::any_io_executor executor, std::shared_ptr<core::TaskContext> context, Start start) {
  auto initiate = [](auto handler, core::asio::any_io_executor executor, std::shared_ptr<core::TaskContext> context,
                     Start start) {
    auto slot = core::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([context](core::asio::cancellation_type) { context->cancel(); });
    // The handler travels inside a plain callable, so co_spawn leaves the group's slot alone
    // (it would put its own handler in place of the one above).
    core::asio::co_spawn(core::ContextExecutor(std::move(executor), std::move(context)), std::move(start),
                         [handler = std::move(handler)](auto... results) mutable {
                           std::move(handler)(std::move(results)...);
                         });
  };
  return core::asio::async_initiate<const core::asio::deferred_t&, Signature>(
      std::move(initiate), core::asio::deferred, std::move(executor), std::move(context), std::move(start));
}

template <class T>
using OperationSignature =
    std::conditional_t<std::is_void_v<T>, void(std::exception_ptr), void(std::exception_ptr, std::optional<T>)>;

// Not coroutines themselves: the coroutine lambdas are made here, outside race(), since g++ 12
// releases the by-value parameters of a coroutine that defines a mutable coroutine lambda one
// time too many.
template <class T, class Operation>
auto operationContestant(core::asio::any_io_executor executor, std::shared_ptr<core::TaskContext> context,
                         Operation operation) {
  if constexpr (std::is_void_v<T>) {
    return contestant<OperationSignature<T>>(std::move(executor), std::move(context), std::move(operation));
  } else {
    auto start = [operation = std::move(operation)]() mutable -> core::awaitable<std::optional<T>> {
      co_return co_await operation();
    };
    return contestant<OperationSignature<T>>(std::move(executor), std::move(context), std::move(start));
  }
}

// Sleeps the interval on the shared library clock, then fails with TimeoutError; a cancelled
// timer fails with CancellationError instead. An interval of 0 or less (or NaN) skips the sleep.
inline core::awaitable<void> timeoutTimer(double seconds) {
  if (seconds > 0) {
    const auto clock = _clock();
    co_await clock->sleep(seconds);
  }
  core::checkCancellation();
  throw TimeoutError();
}

inline auto timerContestant(core::asio::any_io_executor executor, std::shared_ptr<core::TaskContext> context,
                            double seconds) {
  return contestant<void(std::exception_ptr)>(std::move(executor), std::move(context),
                                              [seconds] { return timeoutTimer(seconds); });
}

template <class T, class Operation>
core::awaitable<T> race(double seconds, std::shared_ptr<Operation> operation) {
  const auto executor = innerExecutor(co_await core::asio::this_coro::executor);
  auto& parent = core::TaskContext::current();
  const auto operationContext = std::make_shared<core::TaskContext>(parent.bindings);
  const auto timerContext = std::make_shared<core::TaskContext>(parent.bindings);
  // The caller's cancellation reaches both sides; the registration ends only after both have.
  const auto link = parent.onCancel([operationContext, timerContext] {
    operationContext->cancel();
    timerContext->cancel();
  });
  auto call = [operation] { return (*operation)(); };
  auto group = core::asio::experimental::make_parallel_group(
      operationContestant<T>(executor, operationContext, std::move(call)),
      timerContestant(executor, timerContext, seconds));
  // wait_for_one, not Asio's `||`: the first side to end decides, with a value or an error, and
  // the group ends only once the other side, cancelled, has ended too.
  auto wait = group.async_wait(core::asio::experimental::wait_for_one(), core::asio::use_awaitable);
  auto outcome = co_await std::move(wait);
  const auto& order = std::get<0>(outcome);
  if (order[0] == 0) {
    if (auto error = std::get<1>(outcome)) std::rethrow_exception(error);
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return std::move(*std::get<2>(outcome));
    }
  }
  std::rethrow_exception(std::get<std::tuple_size_v<decltype(outcome)> - 1>(outcome));
}

}  // namespace detail

// Runs `operation` (a callable returning an awaitable) and returns its result or rethrows its
// error, unless `seconds` pass first on the shared library clock (_clock()), in which case it
// throws TimeoutError. Whichever side ends first decides; the other is cancelled and awaited
// before this returns, so an operation that ignores cancellation delays the return until it
// ends. An interval of 0 or less times out unless the operation ends first.
//
// Both sides run as children of the calling task, on its executor, with its task-local values;
// cancelling the caller cancels both. Measuring the interval on the library clock rather than
// the wall clock keeps a clock change from moving the deadline and lets a test clock drive it.
template <class Operation>
auto withTimeout(double seconds, Operation operation) -> core::awaitable<core::detail::TaskResultOf<Operation>> {
  using T = core::detail::TaskResultOf<Operation>;
  return detail::race<T>(seconds, std::make_shared<Operation>(std::move(operation)));
}

}  // namespace pelk::helpers
