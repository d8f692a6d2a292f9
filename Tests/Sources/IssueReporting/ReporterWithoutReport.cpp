// Must not compile (see CMakeLists.txt): a reporter that only expects issues.
#include "Sources/IssueReporting/IssueReporter.h"

namespace {
struct ExpectsOnly {
  void expectIssue(const pelk::issue_reporting::IssueMessage&, const pelk::issue_reporting::SourceLocation&) const {}
};
}  // namespace

int main() {
  const pelk::issue_reporting::IssueReporter reporter(ExpectsOnly{});
  reporter.reportIssue("never", pelk::issue_reporting::IssueSeverity::error, {});
}
