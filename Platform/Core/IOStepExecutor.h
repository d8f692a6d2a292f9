#pragma once

#include "Platform/Core/Asio.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

// For short steps that follow a timer and end in a socket write, and never block: they run on the
// I/O thread, where the timer fires and the frame is written, so an idle connection's periodic
// step wakes one thread rather than three (timer, pool, writer). Like the global executor it
// honours the enqueue hook, so tests that serialise global jobs serialise these too. Jobs never
// run inline. Thread-safety: every member may be called from any thread.
class IOStepExecutor {
 public:
  static void enqueue(Job job);

  asio::execution_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  IOStepExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    enqueue(Job(std::forward<F>(f)));
  }

  friend bool operator==(const IOStepExecutor&, const IOStepExecutor&) noexcept { return true; }
  friend bool operator!=(const IOStepExecutor&, const IOStepExecutor&) noexcept { return false; }
};

inline IOStepExecutor ioStepExecutor() noexcept { return {}; }

}  // namespace pelk::core
