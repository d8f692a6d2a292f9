#include "Platform/Core/CoalescingFileWriter.h"

#include <stdexcept>
#include <utility>

namespace pelk::core {

std::shared_ptr<CoalescingFileWriter> CoalescingFileWriter::make(std::filesystem::path file,
                                                                 asio::any_io_executor writer, WriteFile writeFile,
                                                                 OnFailure onFailure) {
  return std::shared_ptr<CoalescingFileWriter>(
      new CoalescingFileWriter(std::move(file), std::move(writer), std::move(writeFile), std::move(onFailure)));
}

CoalescingFileWriter::CoalescingFileWriter(std::filesystem::path file, asio::any_io_executor writer,
                                           WriteFile writeFile, OnFailure onFailure)
    : file_(std::move(file)),
      writer_(std::move(writer)),
      writeFile_(std::move(writeFile)),
      onFailure_(std::move(onFailure)) {}

void CoalescingFileWriter::update(std::string contents) {
  bool post = false;
  {
    std::lock_guard lock(pendingMutex_);
    pending_ = std::move(contents);
    post = !std::exchange(jobQueued_, true);
  }
  if (post) asio::post(writer_, [self = shared_from_this()] { self->drain(); });
}

void CoalescingFileWriter::flush() {
  std::lock_guard writeLock(writeMutex_);
  std::optional<std::string> contents;
  {
    std::lock_guard lock(pendingMutex_);
    contents = std::exchange(pending_, std::nullopt);
  }
  if (contents) write(*contents);
}

// The one queued job: writes until nothing is pending, so updates made during a write need no
// job of their own (and never hold a second thread waiting for the first).
void CoalescingFileWriter::drain() {
  for (;;) {
    std::lock_guard writeLock(writeMutex_);
    std::optional<std::string> contents;
    {
      std::lock_guard lock(pendingMutex_);
      if (!pending_) {
        // Cleared under both locks: an update from now on queues a job of its own.
        jobQueued_ = false;
        return;
      }
      contents = std::exchange(pending_, std::nullopt);
    }
    write(*contents);
  }
}

void CoalescingFileWriter::write(const std::string& contents) {
  try {
    writeFile_(file_, contents);
  } catch (const std::exception& error) {
    onFailure_(error);
  } catch (...) {
    onFailure_(std::runtime_error("unknown error"));
  }
}

}  // namespace pelk::core
