/*
 * Delivers a report by first resolving its location through IssueContext. If a FailureObserver is
 * in scope, it adds one to that observer's count and routes the report to every reporter's expect
 * hook; otherwise each reporter gets it through its report hook. The reporter list is read anew
 * for the emptiness check and again for the walk.
 */
#include "Sources/IssueReporting/ReportIssue.h"

#include "Sources/IssueReporting/FailureObserver.h"
#include "Sources/IssueReporting/IssueContext.h"
#include "Sources/IssueReporting/IssueReporters.h"

namespace pelk::issue_reporting {

void reportIssue(IssueMessage message, IssueSeverity severity, SourceLocation location) {
  // With no reporters, the location is never resolved and the observer is never asked.
  if (IssueReporters::current().empty()) return;
  location = IssueContext::resolve(location);
  if (const auto observer = FailureObserver::current()) {
    // The count goes up once per report, not once per reporter.
    observer->withLock([](std::int64_t& count) { ++count; });
    for (const auto& reporter : IssueReporters::current()) reporter.expectIssue(message, location);
    return;
  }
  for (const auto& reporter : IssueReporters::current()) reporter.reportIssue(message, severity, location);
}

void reportIssue(std::exception_ptr error, IssueMessage message, SourceLocation location) {
  if (IssueReporters::current().empty()) return;
  location = IssueContext::resolve(location);
  if (const auto observer = FailureObserver::current()) {
    observer->withLock([](std::int64_t& count) { ++count; });
    for (const auto& reporter : IssueReporters::current()) reporter.expectError(error, message, location);
    return;
  }
  for (const auto& reporter : IssueReporters::current()) reporter.reportError(error, message, location);
}

}  // namespace pelk::issue_reporting
