#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

class TaskContext;

// One task-local binding; the bindings of a task form an immutable list, so a child task takes
// its parent's values by copying one pointer.
struct TaskLocalBinding {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const TaskLocalBinding> next;
};

// Removes a cancellation handler when destroyed. Move-only.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::weak_ptr<TaskContext> context, std::uint64_t id)
      : context_(std::move(context)), id_(id) {}
  CancellationRegistration(CancellationRegistration&& other) noexcept { *this = std::move(other); }
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  ~CancellationRegistration() { reset(); }

  void reset();

 private:
  std::weak_ptr<TaskContext> context_;
  std::uint64_t id_ = 0;
};

// What a running task carries with it: its sticky cancellation flag, the handlers that run when
// it is cancelled, and its task-local values. The executor a task runs on installs the task's
// context as current around every job (ContextExecutor), so the context follows the task across
// threads and executors.
//
// Thread-safety: cancel, isCancelled and onCancel may be called from any thread. `bindings` is
// touched only by the task itself.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
 public:
  explicit TaskContext(std::shared_ptr<const TaskLocalBinding> bindings = nullptr) : bindings(std::move(bindings)) {}
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;

  // The context of the task running on this thread; outside any task, a per-thread context that
  // is never cancelled.
  static TaskContext& current() noexcept;

  bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Sets the flag (once; it never clears) and runs every registered handler on this thread.
  void cancel();

  // Runs `handler` when the task is cancelled, or at once, on this thread, if it already is.
  // Handlers run on the cancelling thread, possibly while the task runs: they must only touch
  // thread-safe state they own.
  [[nodiscard]] CancellationRegistration onCancel(UniqueFunction<void()> handler);

  std::shared_ptr<const TaskLocalBinding> bindings;

  // Makes a context current on this thread for the scope's lifetime.
  class Scope {
   public:
    explicit Scope(TaskContext* context) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TaskContext* previous_;
  };

 private:
  friend class CancellationRegistration;
  void removeHandler(std::uint64_t id);

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::uint64_t nextHandlerId_ = 1;
  std::vector<std::pair<std::uint64_t, UniqueFunction<void()>>> handlers_;
};

}  // namespace pelk::core
