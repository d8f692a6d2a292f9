#include "Sources/IssueReporting/ReportIssue.h"

namespace pelk::issue_reporting {

// Placeholder until the reporters land: reports go nowhere.
void reportIssue(IssueMessage, IssueSeverity, SourceLocation) {}
void reportIssue(std::exception_ptr, IssueMessage, SourceLocation) {}

}  // namespace pelk::issue_reporting
