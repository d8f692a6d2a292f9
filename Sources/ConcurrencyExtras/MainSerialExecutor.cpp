/*
 * Keeps the switch as the global executor's enqueue hook: any non-null hook reads as on.
 */
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"

#include "Platform/Core/GlobalExecutor.h"

namespace pelk::concurrency_extras {

namespace {
// The installed hook, which forwards each global job to the main executor.
void enqueueOnMain(core::Job&& job) { core::MainExecutor::enqueue(std::move(job)); }
}  // namespace

bool uncheckedUseMainSerialExecutor() noexcept {
  return core::enqueueGlobalHook.load(std::memory_order_acquire) != nullptr;
}

void setUncheckedUseMainSerialExecutor(bool on) noexcept {
  core::enqueueGlobalHook.store(on ? &enqueueOnMain : nullptr, std::memory_order_release);
}

}  // namespace pelk::concurrency_extras
