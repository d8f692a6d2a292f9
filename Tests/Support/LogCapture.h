#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Core/LogRecord.h"
#include "Platform/Core/Logger.h"

namespace pelk::test {

// Records every log message of the process while it exists (a capture sink of Logger), so tests
// can assert log lines: EXPECT_THAT(capture.records(), Contains(LogRecord{...})).
// Messages from every thread are recorded; filter by subsystem or category where other work
// may log. Thread-safety: every member may be called from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<core::LogRecord> records() const;
  // The rendered messages of one category, in the order they were logged.
  std::vector<std::string> messages(const std::string& category) const;
  void clear();

 private:
  struct State {
    std::mutex mutex;
    std::vector<core::LogRecord> records;
  };
  std::shared_ptr<State> state_;
  core::Logger::SinkId sink_;
};

}  // namespace pelk::test

namespace pelk::core {
// Readable GoogleTest failure messages.
void PrintTo(const LogRecord& record, std::ostream* out);
}  // namespace pelk::core
