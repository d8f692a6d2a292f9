/*
 * A test reporter that records each issue message as text. The list sits behind a shared pointer
 * with its own mutex, so every copy of the reporter installed for a test appends to the same list
 * the test reads back through messages(). Severity and source location are ignored, and a message
 * with no text is recorded as an empty string.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::realtime::test {

// Misuse reports, as texts (copies share the list). Install with issue_reporting::withIssueReporters.
struct RecordingReporter {
  struct Log {
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();

  void reportIssue(const issue_reporting::IssueMessage& message, issue_reporting::IssueSeverity,
                   const issue_reporting::SourceLocation&) const {
    std::lock_guard lock(log->mutex);
    log->messages.push_back(message().value_or(""));
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(log->mutex);
    return log->messages;
  }
};

}  // namespace pelk::realtime::test
