#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk::concurrency_extras {

// The main serial executor switch. While it is on, every job bound for the global executor runs
// on the main executor instead, one at a time in submission order, so asynchronous code runs in
// a reproducible order (tests drive the main loop). One process-wide state, not per task; nested
// or concurrent uses restore on/off, not exact previous values, so the last to finish decides.
//
// Thread-safety: reading and writing the switch is atomic; what is routed where changes for jobs
// submitted after the write.
bool uncheckedUseMainSerialExecutor() noexcept;

// Turning it on installs this module's hook; turning it off clears the hook slot, whatever
// function was installed there.
void setUncheckedUseMainSerialExecutor(bool on) noexcept;

namespace detail {

// Puts the switch back to on or off when the scope ends, also on a throw.
class MainSerialExecutorRestorer {
 public:
  MainSerialExecutorRestorer() : wasOn_(uncheckedUseMainSerialExecutor()) {}
  ~MainSerialExecutorRestorer() { setUncheckedUseMainSerialExecutor(wasOn_); }
  MainSerialExecutorRestorer(const MainSerialExecutorRestorer&) = delete;
  MainSerialExecutorRestorer& operator=(const MainSerialExecutorRestorer&) = delete;

 private:
  bool wasOn_;
};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T>
struct IsAwaitable<core::awaitable<T>> : std::true_type {};

template <class Operation>
concept AsyncOperation = IsAwaitable<std::invoke_result_t<Operation&>>::value;

template <class Operation>
concept SyncOperation = std::invocable<Operation&> && !AsyncOperation<Operation>;

}  // namespace detail

// Runs `operation` with the switch on, then puts it back as it was.
template <detail::SyncOperation Operation>
auto withMainSerialExecutor(Operation&& operation) -> std::invoke_result_t<Operation&> {
  detail::MainSerialExecutorRestorer restorer;
  setUncheckedUseMainSerialExecutor(true);
  return std::invoke(operation);
}

// Moves to the main executor, turns the switch on there, awaits `operation` (which runs on the
// main executor), then puts the switch back as it was. Not itself a coroutine: g++ 12 releases
// the by-value parameters of a coroutine that defines a mutable coroutine lambda one time too many.
template <detail::AsyncOperation Operation>
auto withMainSerialExecutor(Operation operation) -> std::invoke_result_t<Operation&> {
  using T = core::detail::TaskResultOf<Operation>;
  return core::runOn(core::mainExecutor(), [operation = std::move(operation)]() mutable -> core::awaitable<T> {
    detail::MainSerialExecutorRestorer restorer;
    setUncheckedUseMainSerialExecutor(true);
    co_return co_await operation();
  });
}

}  // namespace pelk::concurrency_extras
