#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::test {

// One report as a reporter saw it: the requirement, the evaluated message, the severity and the
// whole location (column included, which the shims fix).
struct RecordedReport {
  std::string requirement;  // "reportIssue" or "expectIssue"
  std::optional<std::string> message;
  std::optional<issue_reporting::IssueSeverity> severity;
  std::string fileID;
  std::string filePath;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// A reporter that records every message report; copies share the record.
struct ReportRecorder {
  struct Record {
    std::mutex mutex;
    std::vector<RecordedReport> reports;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();

  void reportIssue(const issue_reporting::IssueMessage& message, issue_reporting::IssueSeverity severity,
                   const issue_reporting::SourceLocation& location) const {
    add("reportIssue", message, severity, location);
  }
  void expectIssue(const issue_reporting::IssueMessage& message,
                   const issue_reporting::SourceLocation& location) const {
    add("expectIssue", message, std::nullopt, location);
  }

  std::vector<RecordedReport> reports() const {
    std::lock_guard lock(record->mutex);
    return record->reports;
  }

 private:
  void add(std::string requirement, const issue_reporting::IssueMessage& message,
           std::optional<issue_reporting::IssueSeverity> severity,
           const issue_reporting::SourceLocation& location) const {
    RecordedReport report{std::move(requirement), message(),
                          severity,  std::string(location.fileID),
                          std::string(location.filePath), location.line,
                          location.column};
    std::lock_guard lock(record->mutex);
    record->reports.push_back(std::move(report));
  }
};

// The reports that `work` makes, with a recorder as the only reporter.
template <class F>
std::vector<RecordedReport> reportsOf(F&& work) {
  ReportRecorder recorder;
  issue_reporting::withIssueReporters({recorder}, std::forward<F>(work));
  return recorder.reports();
}

}  // namespace pelk::test
