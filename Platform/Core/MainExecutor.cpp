#include "Platform/Core/MainExecutor.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>

#include "Platform/Core/Logger.h"

namespace pelk::core {
namespace {

// A job's own exception is its fault, not the executor's: it is logged and the next job runs.
// (A task's errors never get here; they travel in its result.)
void runCatching(Job& job) noexcept {
  try {
    job();
  } catch (const std::exception& error) {
    Logger("com.pelk.desktop", "MainExecutor")
        .fault("A main-executor job threw an exception: %{public}s", std::string_view(error.what()));
  } catch (...) {
    Logger("com.pelk.desktop", "MainExecutor").fault("A main-executor job threw an unknown exception");
  }
}

// One GSource drains a locked FIFO. This keeps submission order (one idle source per job would
// also be FIFO, but costs an allocation, a context lock and a source-list insertion per job).
class MainQueue {
 public:
  static MainQueue& instance() {
    static MainQueue* queue = new MainQueue();  // never destroyed: jobs may be submitted during exit
    return *queue;
  }

  void push(Job job) {
    bool wasEmpty;
    {
      std::lock_guard lock(mutex_);
      wasEmpty = jobs_.empty();
      jobs_.push_back(std::move(job));
    }
    if (wasEmpty) g_main_context_wakeup(context_);
  }

  bool hasJobs() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
  }

  // Runs the jobs queued so far; jobs they queue run on the next dispatch, after other sources.
  // Nothing may unwind out of here into GLib: a throw would drop the rest of the batch and leave
  // the source marked as dispatching, so that no job ever ran again.
  void drain() noexcept {
    std::deque<Job> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(jobs_);
    }
    for (auto& job : batch) runCatching(job);
  }

 private:
  MainQueue() : context_(g_main_context_default()) {
    static GSourceFuncs funcs = {
        [](GSource*, gint* timeout) -> gboolean {
          *timeout = -1;
          return MainQueue::instance().hasJobs();
        },
        [](GSource*) -> gboolean { return MainQueue::instance().hasJobs(); },
        [](GSource*, GSourceFunc, gpointer) -> gboolean {
          MainQueue::instance().drain();
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "pelk main executor");
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  GMainContext* context_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
};

asio::execution_context& mainExecutionContext() {
  static auto* context = new asio::execution_context();
  return *context;
}

}  // namespace

void MainExecutor::enqueue(Job job) { MainQueue::instance().push(std::move(job)); }

bool MainExecutor::isCurrent() noexcept { return g_main_context_is_owner(g_main_context_default()); }

asio::execution_context& MainExecutor::query(asio::execution::context_t) const noexcept {
  return mainExecutionContext();
}

namespace detail {
void mainActorViolation(const char* file, int line) {
  std::fprintf(stderr, "Fatal error: main-actor state used off the main thread at %s:%d\n", file, line);
  std::abort();
}
}  // namespace detail

}  // namespace pelk::core
