/*
 * Captures log records by adding a Logger sink that appends each record to a mutex-guarded vector
 * in shared State. The accessors copy or filter that vector under the same mutex, and the
 * destructor removes the sink. PrintTo formats one record for test failure output.
 */
#include "Tests/Support/LogCapture.h"

namespace pelk::test {

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // The sink shares the state: a message in flight during removal may still arrive.
  sink_ = core::Logger::addSink([state = state_](const core::LogRecord& record) {
    std::lock_guard lock(state->mutex);
    state->records.push_back(record);
  });
}

LogCapture::~LogCapture() { core::Logger::removeSink(sink_); }

std::vector<core::LogRecord> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so callers can read it after the lock is released while the sink keeps
  // appending.
  return state_->records;
}

std::vector<std::string> LogCapture::messages(const std::string& category) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> result;
  for (const auto& record : state_->records) {
    if (record.category == category) result.push_back(record.message);
  }
  return result;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

}  // namespace pelk::test

namespace pelk::core {

void PrintTo(const LogRecord& record, std::ostream* out) {
  *out << "{" << logLevelName(record.level) << " [" << record.subsystem << ":" << record.category << "] \""
       << record.message << "\"}";
}

}  // namespace pelk::core
