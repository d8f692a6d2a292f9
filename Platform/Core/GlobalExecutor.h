#pragma once

#include <atomic>

#include "Platform/Core/Asio.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

// A function that takes over jobs bound for the global executor. While one is installed, every
// job submitted to GlobalExecutor goes to it instead (the main-serial-executor switch installs one
// that forwards to the main executor).
using EnqueueGlobalHook = void (*)(Job&&);
extern std::atomic<EnqueueGlobalHook> enqueueGlobalHook;

// The generic executor: a process-wide Asio thread pool for tasks that are bound to no actor.
// Jobs never run inline. Thread-safety: every member may be called from any thread.
class GlobalExecutor {
 public:
  static void enqueue(Job job);

  asio::execution_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  GlobalExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    enqueue(Job(std::forward<F>(f)));
  }

  friend bool operator==(const GlobalExecutor&, const GlobalExecutor&) noexcept { return true; }
  friend bool operator!=(const GlobalExecutor&, const GlobalExecutor&) noexcept { return false; }
};

inline GlobalExecutor globalExecutor() noexcept { return {}; }

// A small separate pool for work that blocks a thread (sockets with time-outs, child processes,
// curl), so that blocking never starves the global pool. Not affected by the enqueue hook.
asio::any_io_executor blockingExecutor();

// The I/O thread: one io_context that owns timers and sockets. I/O objects are created on this
// executor and used from jobs on it (or under a lock of their own, as the clock's timers are);
// completions return to the awaiting task's executor.
asio::any_io_executor ioExecutor();

}  // namespace pelk::core
