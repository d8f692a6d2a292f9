#pragma once

#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <memory>

#include "Platform/Core/Asio.h"
#include "Platform/Core/TaskContext.h"

namespace pelk::core {

// The executor of one task: submits to an inner executor (main, global, blocking or a strand)
// and makes the task's context current around every job it runs. Every resumption of a task's
// coroutine passes through here, which is how cancellation state and task-local values follow the
// task from thread to thread. Jobs never run inline.
class ContextExecutor {
 public:
  ContextExecutor(asio::any_io_executor inner, std::shared_ptr<TaskContext> context)
      : inner_(asio::require(std::move(inner), asio::execution::blocking.never)), context_(std::move(context)) {}

  const asio::any_io_executor& inner() const noexcept { return inner_; }
  const std::shared_ptr<TaskContext>& context() const noexcept { return context_; }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  ContextExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([context = context_, f = std::forward<F>(f)]() mutable {
      TaskContext::Scope scope(context.get());
      f();
    });
  }

  friend bool operator==(const ContextExecutor& a, const ContextExecutor& b) noexcept {
    return a.context_ == b.context_ && a.inner_ == b.inner_;
  }
  friend bool operator!=(const ContextExecutor& a, const ContextExecutor& b) noexcept { return !(a == b); }

 private:
  asio::any_io_executor inner_;
  std::shared_ptr<TaskContext> context_;
};

}  // namespace pelk::core
