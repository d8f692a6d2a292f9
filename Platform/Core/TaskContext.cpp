#include "Platform/Core/TaskContext.h"

#include <algorithm>

namespace pelk::core {
namespace {
thread_local TaskContext* currentContext = nullptr;

TaskContext& threadFallback() {
  // Shared-owned so that a CancellationRegistration's weak reference to it stays valid.
  thread_local auto fallback = std::make_shared<TaskContext>();
  return *fallback;
}
}  // namespace

TaskContext& TaskContext::current() noexcept { return currentContext ? *currentContext : threadFallback(); }

TaskContext::Scope::Scope(TaskContext* context) noexcept : previous_(currentContext) { currentContext = context; }
TaskContext::Scope::~Scope() { currentContext = previous_; }

void TaskContext::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  std::vector<std::pair<std::uint64_t, UniqueFunction<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers.swap(handlers_);
  }
  for (auto& [id, handler] : handlers) handler();
}

CancellationRegistration TaskContext::onCancel(UniqueFunction<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!isCancelled()) {
      auto id = nextHandlerId_++;
      handlers_.emplace_back(id, std::move(handler));
      return CancellationRegistration(weak_from_this(), id);
    }
  }
  handler();
  return {};
}

void TaskContext::removeHandler(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::move(other.context_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancellationRegistration::reset() {
  if (id_ == 0) return;
  if (auto context = context_.lock()) context->removeHandler(id_);
  id_ = 0;
  context_.reset();
}

}  // namespace pelk::core
