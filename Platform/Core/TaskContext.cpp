#include "Platform/Core/TaskContext.h"

#include <algorithm>
#include <utility>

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
  std::unique_lock lock(mutex_);
  cancellingThread_ = std::this_thread::get_id();
  // Whatever happens to a handler, the resets waiting for it are released.
  auto finishRunning = [&] {
    runningHandler_ = 0;
    handlerDone_.notify_all();
  };
  while (!handlers_.empty()) {
    auto entry = std::move(handlers_.front());
    handlers_.erase(handlers_.begin());
    runningHandler_ = entry.first;
    lock.unlock();
    try {
      // Destroyed before a reset waiting for it returns: what it captured may belong to the
      // registering scope.
      auto handler = std::move(entry.second);
      handler();
    } catch (...) {
      lock.lock();
      finishRunning();
      cancellingThread_ = {};
      throw;
    }
    lock.lock();
    finishRunning();
  }
  cancellingThread_ = {};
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

void TaskContext::removeHandler(std::uint64_t id) noexcept {
  UniqueFunction<void()> removed;  // destroyed after the lock is released: it may own anything
  std::unique_lock lock(mutex_);
  const auto pending =
      std::find_if(handlers_.begin(), handlers_.end(), [id](const auto& entry) { return entry.first == id; });
  if (pending != handlers_.end()) {
    removed = std::move(pending->second);
    handlers_.erase(pending);
    lock.unlock();
    return;
  }
  // A handler reset on the thread that runs it (from inside, or from a cancellation it started)
  // cannot be waited for: it is further up this thread's own stack.
  if (cancellingThread_ == std::this_thread::get_id()) return;
  handlerDone_.wait(lock, [&] { return runningHandler_ != id; });
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::move(other.context_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancellationRegistration::reset() noexcept {
  if (id_ == 0) return;
  if (auto context = context_.lock()) context->removeHandler(id_);
  id_ = 0;
  context_.reset();
}

}  // namespace pelk::core
