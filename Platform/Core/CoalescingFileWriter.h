#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Asio.h"

namespace pelk::core {

// Keeps one file up to date with the newest contents handed to it, without making the caller
// wait for the disk. update() only records the contents and makes sure that one job on the
// writer executor will write them; contents replaced before that job gets to them are never
// written, so a burst of updates costs one or two writes, not one each. Writes happen one at a
// time and in the order of the updates, and the newest contents are always the last written.
//
// flush() writes whatever is still pending on the calling thread (after the write in progress, if
// any) instead of waiting for the job: the writer executor may be busy with other blocking work
// (curl transfers wait up to a minute), and at quit nothing should depend on it.
//
// A failed write is reported to `onFailure` (on the thread that wrote) and not retried: the next
// update writes again.
//
// Lifetime: made with make(); a queued job holds the writer, so the owner may go at any time
// (flush first to keep what is pending). Thread-safety: every member may be called from any
// thread.
class CoalescingFileWriter : public std::enable_shared_from_this<CoalescingFileWriter> {
 public:
  // Writes `contents` as the whole of `file`, throwing on failure (AtomicFile::write).
  using WriteFile = std::function<void(const std::filesystem::path& file, std::string_view contents)>;
  using OnFailure = std::function<void(const std::exception& error)>;

  static std::shared_ptr<CoalescingFileWriter> make(std::filesystem::path file, asio::any_io_executor writer,
                                                    WriteFile writeFile, OnFailure onFailure);

  CoalescingFileWriter(const CoalescingFileWriter&) = delete;
  CoalescingFileWriter& operator=(const CoalescingFileWriter&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // Never blocks on the disk.
  void update(std::string contents);

  // Returns once every update made before the call is on disk (or its write has failed).
  void flush();

 private:
  CoalescingFileWriter(std::filesystem::path file, asio::any_io_executor writer, WriteFile writeFile,
                       OnFailure onFailure);

  void drain();
  void write(const std::string& contents);  // caller holds writeMutex_

  const std::filesystem::path file_;
  const asio::any_io_executor writer_;
  const WriteFile writeFile_;
  const OnFailure onFailure_;

  // Taken for a whole write, so writes never overlap and the contents taken last are written last.
  std::mutex writeMutex_;
  // Guards the two below; never held across a write.
  std::mutex pendingMutex_;
  std::optional<std::string> pending_;
  bool jobQueued_ = false;
};

}  // namespace pelk::core
