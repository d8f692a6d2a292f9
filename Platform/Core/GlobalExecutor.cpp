/*
 * Backs the process-wide executors with Asio pools and one I/O thread, each made on first use and
 * never destroyed. GlobalExecutor::enqueue sends each job to an installed hook, or else to the
 * global pool, and never runs it inline. blockingExecutor hands out the separate eight-thread
 * pool, and ioExecutor starts its single thread the first time it is called.
 */
#include "Platform/Core/GlobalExecutor.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace pelk::core {

std::atomic<EnqueueGlobalHook> enqueueGlobalHook{nullptr};

namespace {

// The pools are never destroyed: a task may still be parked in one at exit, and joining it
// would hang the process.
asio::thread_pool& globalPool() {
  // Worker count is the hardware concurrency clamped to 2..16: a reported 0 gives 2 threads, 32
  // cores give 16.
  static auto* pool = new asio::thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
  return *pool;
}

asio::thread_pool& blockingPool() {
  static auto* pool = new asio::thread_pool(8);
  return *pool;
}

struct IOThread {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  // Members start in declaration order, so the thread runs only once the context and its work
  // guard exist; the guard keeps run() from returning while no work is queued.
  std::thread thread{[this] { context.run(); }};
};

}  // namespace

void GlobalExecutor::enqueue(Job job) {
  // The hook is read on every job, so installing or clearing it affects the next enqueue.
  if (auto hook = enqueueGlobalHook.load(std::memory_order_acquire)) {
    hook(std::move(job));
    return;
  }
  asio::require(globalPool().get_executor(), asio::execution::blocking.never).execute(std::move(job));
}

asio::execution_context& GlobalExecutor::query(asio::execution::context_t) const noexcept { return globalPool(); }

asio::any_io_executor blockingExecutor() {
  return asio::require(blockingPool().get_executor(), asio::execution::blocking.never);
}

asio::any_io_executor ioExecutor() {
  static auto* io = [] {
    auto* thread = new IOThread();
    // Detached and leaked like the pools, so exit never joins a thread blocked in run().
    thread->thread.detach();
    return thread;
  }();
  return io->context.get_executor();
}

}  // namespace pelk::core
