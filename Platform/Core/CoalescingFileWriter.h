#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

// Keeps one file in the newest state asked of it (these contents, or no file at all), without
// making the caller wait for the disk. Each ask hands over a step (write the file whole, remove
// it) and makes sure that one job on the writer executor will run it; a step replaced by a newer
// ask before that job gets to it never runs, so a burst of asks costs one or two disk operations,
// not one each. Steps run one at a time and in the order asked, and the newest always runs last:
// a removal asked after a write is never overtaken by that write, nor a write by an earlier
// removal.
//
// flush() runs whatever is still pending on the calling thread (after the step in progress, if
// any) instead of waiting for the job: the writer executor may be busy with other blocking work
// (curl transfers wait up to a minute), and at quit nothing should depend on it.
//
// A step deals with its own outcome (logs or reports it) and must not throw; one that throws
// anyway is dropped, and the steps after it still run.
//
// Lifetime: made with make(); a queued job holds the writer, so the owner may go at any time
// (flush first to keep what is pending). Thread-safety: every member may be called from any
// thread.
class CoalescingFileWriter : public std::enable_shared_from_this<CoalescingFileWriter> {
 public:
  // One disk operation on the file it is given; blocks on the disk.
  using Step = UniqueFunction<void(const std::filesystem::path& file)>;

  static std::shared_ptr<CoalescingFileWriter> make(std::filesystem::path file, asio::any_io_executor writer);

  CoalescingFileWriter(const CoalescingFileWriter&) = delete;
  CoalescingFileWriter& operator=(const CoalescingFileWriter&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Never blocks on the disk.
  void submit(Step step);

  // Returns once every step asked before the call has run (or been replaced by a newer one).
  void flush();

  // For the quit: runs flush() on a thread of its own and waits at most `bound` for it; true when
  // it ended in time. A step that does not end in time is left running, so a disk that never
  // answers holds the caller no longer than `bound`.
  bool flush(Duration bound);

  // True when nothing is pending and no job of the writer executor is queued or running.
  bool idle();

 private:
  CoalescingFileWriter(std::filesystem::path file, asio::any_io_executor writer);

  void drain();
  void run(Step& step);  // caller holds runMutex_

  const std::filesystem::path file_;
  const asio::any_io_executor writer_;

  // Taken for a whole step, so steps never overlap and the step taken last runs last.
  std::mutex runMutex_;
  // Guards the two below; never held across a step.
  std::mutex pendingMutex_;
  std::optional<Step> pending_;
  bool jobQueued_ = false;
};

}  // namespace pelk::core
