#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::test {

// What a clock reported: the message and the place. Install with withIssueReporters({reporter}).
struct ClockReport {
  std::optional<std::string> message;
  std::string fileID;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const ClockReport&, const ClockReport&) = default;
};

struct ReportLog {
  std::mutex mutex;
  std::vector<ClockReport> reports;

  std::vector<ClockReport> taken() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

// A reporter that records message reports (copies share the log).
struct LoggingReporter {
  std::shared_ptr<ReportLog> log = std::make_shared<ReportLog>();

  void reportIssue(const issue_reporting::IssueMessage& message, issue_reporting::IssueSeverity,
                   const issue_reporting::SourceLocation& location) const {
    std::lock_guard lock(log->mutex);
    log->reports.push_back({message(), std::string(location.fileID), location.line, location.column});
  }
};

}  // namespace pelk::test
