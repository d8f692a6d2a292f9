#pragma once

#include <mutex>
#include <vector>

#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Helpers/LibraryLogMessage.h"

namespace pelk::helpers {

// A library logger that keeps every record it is given, for tests to read back. Safe to log to
// from any thread.
class RecordingLogger : public LibraryLogger {
 public:
  using LibraryLogger::log;
  void log(const LibraryLogMessage& message) const override {
    std::lock_guard lock(mutex_);
    records_.push_back(message);
  }
  std::vector<LibraryLogMessage> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<LibraryLogMessage> records_;
};

}  // namespace pelk::helpers
