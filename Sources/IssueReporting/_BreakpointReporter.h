#pragma once

#include <exception>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// Writes each issue to standard error as "fileID:line: text" and, when a debugger is attached,
// stops in it (SIGTRAP); the call returns once the debugger continues. Expected issues are ignored.
//
// Thread-safety: no state; reports may come from any thread.
struct _BreakpointReporter {
  void reportIssue(const IssueMessage& message, IssueSeverity severity, const SourceLocation& location) const;
  void reportError(const std::exception_ptr& error, const IssueMessage& message, const SourceLocation& location) const;

  // Whether a debugger traces this process ("TracerPid:" in /proc/self/status is not 0). A status
  // that cannot be read counts as no debugger.
  static bool debuggerAttached();
};

}  // namespace pelk::issue_reporting
