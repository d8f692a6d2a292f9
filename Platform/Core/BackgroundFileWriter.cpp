/*
 * Keeps one coalescing writer per file path, made on first submit and never dropped, and wraps
 * each step so that its non-null report is queued on the main executor. flush() drains the busy
 * writers on detached threads and waits on a shared counter up to the bound.
 */
#include "Platform/Core/BackgroundFileWriter.h"

#include <condition_variable>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Core/MainExecutor.h"

namespace pelk::core {

BackgroundFileWriter::BackgroundFileWriter(asio::any_io_executor writer) : writer_(std::move(writer)) {}

void BackgroundFileWriter::submit(const std::filesystem::path& file, Step step) {
  std::shared_ptr<CoalescingFileWriter> writer;
  {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty slot for a new path; the writer is copied out so that submitting
    // happens outside the lock.
    auto& slot = files_[file];
    if (!slot) slot = CoalescingFileWriter::make(file, writer_);
    writer = slot;
  }
  writer->submit([step = std::move(step)](const std::filesystem::path& path) mutable {
    Report report = step(path);
    if (report) MainExecutor::enqueue(std::move(report));
  });
}

bool BackgroundFileWriter::flush(Duration bound) {
  std::vector<std::shared_ptr<CoalescingFileWriter>> busy;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [file, writer] : files_) {
      if (!writer->idle()) busy.push_back(writer);
    }
  }
  if (busy.empty()) return true;

  // Shared with the flushing threads, which may outlive this call.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t left = 0;
  };
  // Heap-held so that a thread finishing after wait_for has timed out still decrements a live
  // counter.
  const auto waiting = std::make_shared<Waiting>();
  waiting->left = busy.size();
  const auto finishOne = [waiting] {
    std::lock_guard lock(waiting->mutex);
    if (--waiting->left == 0) waiting->finished.notify_all();
  };
  for (auto& writer : busy) {
    try {
      std::thread([writer, finishOne] {
        writer->flush();
        finishOne();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this file's steps stay with the writer executor, and the wait below
      // ends at the bound.
    }
  }
  std::unique_lock lock(waiting->mutex);
  // A thread that could not start never decrements left, so this returns false at the bound.
  return waiting->finished.wait_for(lock, bound, [&] { return waiting->left == 0; });
}

}  // namespace pelk::core
