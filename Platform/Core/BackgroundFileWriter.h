#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Core/Asio.h"
#include "Platform/Core/CoalescingFileWriter.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

// Writes and removes the files that main-thread services keep for other programs (the sync
// daemon's configuration, the command-line tool's hand-off file), so that the main thread never
// waits on the disk, and tells the main thread how each went.
//
// Each file has a CoalescingFileWriter of its own on the writer executor: the steps asked for one
// file run one at a time, in the order asked, and a step that has not started when a newer one
// is asked for the same file never runs (only the newest state of a file matters; a removal
// asked after a write is never overtaken by it). Files do not wait for each other.
//
// A step runs on the writer executor and returns its report, which is queued on the main
// executor once the step has run: outcomes are logged and acted on on the main thread, after the
// disk has answered. A step that was replaced reports nothing.
//
// Lifetime: the owner may go at any time; queued steps still run. Thread-safety: every member may
// be called from any thread; submit() never waits for the disk.
class BackgroundFileWriter {
 public:
  // Runs on the main executor; null when there is nothing to tell.
  using Report = Job;
  // Does the disk work on the file it is given and returns its report; must not throw.
  using Step = UniqueFunction<Report(const std::filesystem::path& file)>;

  explicit BackgroundFileWriter(asio::any_io_executor writer);
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  void submit(const std::filesystem::path& file, Step step);

  // For the quit: runs every pending step and waits at most `bound` for the steps asked so far;
  // true when they all ran in time. Pending steps run on threads of their own, not on the writer
  // executor (it may be busy with other blocking work); a step that does not end in time is left
  // running, and a disk that never answers cannot hold the quit longer than `bound`. Reports of
  // steps run here are queued on the main executor as usual (at quit, nothing may run them).
  bool flush(Duration bound);

 private:
  const asio::any_io_executor writer_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<CoalescingFileWriter>> files_;
};

}  // namespace pelk::core
