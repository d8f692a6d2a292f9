#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

// The scope of one cancellation handler: when reset or destroyed, the handler has either finished
// or will never run. A handler that has not started is removed; one already running on another
// thread is waited for, so it never outlives the state of the scope that registered it. Reset on
// the thread that runs the handler (from inside the handler, or from a cancellation that the
// handler started) does not wait. Move-only.
//
// Thread-safety: one registration is reset from one thread at a time; registrations of the same
// task may be reset from any threads. Never reset while holding a lock that the handler takes,
// nor from code that the handler waits for.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::weak_ptr<TaskContext> context, std::uint64_t id)
      : context_(std::move(context)), id_(id) {}
  CancellationRegistration(CancellationRegistration&& other) noexcept { *this = std::move(other); }
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  ~CancellationRegistration() { reset(); }

  void reset() noexcept;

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
// touched only by the task itself. Handlers run one at a time, on the thread that cancels, never
// under the context's lock: a handler may register, reset registrations or cancel other tasks.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
 public:
  explicit TaskContext(std::shared_ptr<const TaskLocalBinding> bindings = nullptr) : bindings(std::move(bindings)) {}
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;

  // The context of the task running on this thread; outside any task, a per-thread context that
  // is never cancelled.
  static TaskContext& current() noexcept;

  bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

  // Sets the flag (once; it never clears) and runs every registered handler on this thread, in
  // the order they were registered. Only the first call runs them; later calls return at once.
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
  // Removes the handler if it has not started; waits if it is running on another thread.
  void removeHandler(std::uint64_t id) noexcept;

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable handlerDone_;
  std::uint64_t nextHandlerId_ = 1;
  // Handlers not yet started. cancel() takes them out one by one, so a registration reset while
  // cancellation is under way still keeps its handler from running.
  std::vector<std::pair<std::uint64_t, UniqueFunction<void()>>> handlers_;
  std::uint64_t runningHandler_ = 0;  // the handler cancel() is running now, or 0
  std::thread::id cancellingThread_;  // the thread running it
};

}  // namespace pelk::core
