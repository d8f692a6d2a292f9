#include "Platform/Core/CoalescingFileWriter.h"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

namespace pelk::core {

std::shared_ptr<CoalescingFileWriter> CoalescingFileWriter::make(std::filesystem::path file,
                                                                 asio::any_io_executor writer) {
  return std::shared_ptr<CoalescingFileWriter>(new CoalescingFileWriter(std::move(file), std::move(writer)));
}

CoalescingFileWriter::CoalescingFileWriter(std::filesystem::path file, asio::any_io_executor writer)
    : file_(std::move(file)), writer_(std::move(writer)) {}

void CoalescingFileWriter::submit(Step step) {
  bool post = false;
  {
    std::lock_guard lock(pendingMutex_);
    pending_ = std::move(step);
    post = !std::exchange(jobQueued_, true);
  }
  if (post) asio::post(writer_, [self = shared_from_this()] { self->drain(); });
}

void CoalescingFileWriter::flush() {
  std::lock_guard runLock(runMutex_);
  std::optional<Step> step;
  {
    std::lock_guard lock(pendingMutex_);
    step = std::exchange(pending_, std::nullopt);
  }
  if (step) run(*step);
}

bool CoalescingFileWriter::flush(Duration bound) {
  if (idle()) return true;
  // Shared with the flushing thread, which may outlive this call.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  const auto waiting = std::make_shared<Waiting>();
  try {
    std::thread([self = shared_from_this(), waiting] {
      self->flush();
      std::lock_guard lock(waiting->mutex);
      waiting->done = true;
      waiting->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the steps stay with the writer executor, and the wait ends at the bound.
  }
  std::unique_lock lock(waiting->mutex);
  return waiting->finished.wait_for(lock, bound, [&] { return waiting->done; });
}

bool CoalescingFileWriter::idle() {
  std::lock_guard lock(pendingMutex_);
  return !pending_ && !jobQueued_;
}

// The one queued job: runs steps until nothing is pending, so asks made during a step need no
// job of their own (and never hold a second thread waiting for the first).
void CoalescingFileWriter::drain() {
  for (;;) {
    std::lock_guard runLock(runMutex_);
    std::optional<Step> step;
    {
      std::lock_guard lock(pendingMutex_);
      if (!pending_) {
        // Cleared under both locks: an ask from now on queues a job of its own.
        jobQueued_ = false;
        return;
      }
      step = std::exchange(pending_, std::nullopt);
    }
    run(*step);
  }
}

void CoalescingFileWriter::run(Step& step) {
  try {
    step(file_);
  } catch (...) {
    // The step broke its promise not to throw; the file's later steps still run.
  }
}

}  // namespace pelk::core
