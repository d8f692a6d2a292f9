#pragma once

#include <exception>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// Ends the process at the first issue: "Fatal error: " and the text, with the file and line, on
// standard error, then abort(). Expected issues are ignored.
//
// Thread-safety: no state; reports may come from any thread.
struct _FatalErrorReporter {
  [[noreturn]] void reportIssue(const IssueMessage& message, IssueSeverity severity,
                                const SourceLocation& location) const;
  [[noreturn]] void reportError(const std::exception_ptr& error, const IssueMessage& message,
                                const SourceLocation& location) const;
};

}  // namespace pelk::issue_reporting
