#pragma once

#include <exception>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// Announces a programmer's misuse to the current issue reporters (IssueReporters.h), in their
// order, with the caller's location (or the innermost issue context's, IssueContext.h). Inside
// withExpectedIssue the report is an expected one: counted by the scope's observer and handed to
// the reporters' expectIssue. Never throws (reporters do not); with no reporters it does nothing
// and the message is never evaluated.
//
// Thread-safety: any thread or task; reporters run on the calling thread.
void reportIssue(IssueMessage message = {}, IssueSeverity severity = IssueSeverity::error,
                 SourceLocation location = SourceLocation::current());

// Announces an unexpected error (any thrown value) the same way.
void reportIssue(std::exception_ptr error, IssueMessage message = {},
                 SourceLocation location = SourceLocation::current());

}  // namespace pelk::issue_reporting
