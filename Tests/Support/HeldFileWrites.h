#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>

#include "Platform/Core/BackgroundFileWriter.h"

namespace pelk::test {

// A background file writer whose writes wait for the test: its executor runs nothing on its own,
// so the disk is touched only when the test says, and a test can look at what happens before
// (the caller did not wait, a read sees the pending contents) and after.
//
// run() performs every write queued so far on a thread of its own, as the application's blocking
// pool would, and returns once they are done. Their reports are then queued on the main
// executor: drain it (drainMain, or a co_await core::yield() inside a main-executor task) to see
// them.
//
// Lifetime: outlives everything that writes with it (declare it first). Thread-safety: test
// thread only.
class HeldFileWrites {
 public:
  HeldFileWrites();
  HeldFileWrites(const HeldFileWrites&) = delete;
  HeldFileWrites& operator=(const HeldFileWrites&) = delete;

  const std::shared_ptr<core::BackgroundFileWriter>& writer() const noexcept { return writer_; }

  void run();

 private:
  boost::asio::io_context context_;
  const std::shared_ptr<core::BackgroundFileWriter> writer_;
};

}  // namespace pelk::test
