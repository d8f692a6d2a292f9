/*
 * Sends each job to the enqueue hook when one is installed, otherwise onto the I/O executor
 * required to never block, so a job never runs inside enqueue itself.
 */
#include "Platform/Core/IOStepExecutor.h"

#include <utility>

#include "Platform/Core/GlobalExecutor.h"

namespace pelk::core {

void IOStepExecutor::enqueue(Job job) {
  if (auto hook = enqueueGlobalHook.load(std::memory_order_acquire)) {
    hook(std::move(job));
    return;
  }
  asio::require(ioExecutor(), asio::execution::blocking.never).execute(std::move(job));
}

asio::execution_context& IOStepExecutor::query(asio::execution::context_t) const noexcept {
  return asio::query(ioExecutor(), asio::execution::context);
}

}  // namespace pelk::core
