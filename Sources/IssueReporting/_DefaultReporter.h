#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Sources/ConcurrencyExtras/UncheckedSendable.h"
#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// The reporter every process starts with. In a test run it hands issues to the test framework
// (TestSupport.h). Otherwise an issue is a runtime warning: a fault in the log under the
// subsystem "com.apple.runtime-issues" with the reporting module as category, or, when
// XCODE_RUNNING_FOR_PREVIEWS is "1" (read on every report), a line on standard output. Expected
// issues are info entries under a subsystem of this library's own.
//
// `_dso` is the header of the image the warnings belong to. The log here has no notion of an
// issuing image, so it is kept for callers, not shown.
//
// Thread-safety: a constant value; reports may come from any thread.
struct _DefaultReporter {
  concurrency_extras::UncheckedSendable<const void*> _dso;

  // The image of the first loaded object whose path ends in "/SwiftUI", else the main program's.
  _DefaultReporter();
  explicit _DefaultReporter(const void* dso) : _dso(dso) {}

  void reportIssue(const IssueMessage& message, IssueSeverity severity, const SourceLocation& location) const;
  void reportError(const std::exception_ptr& error, const IssueMessage& message, const SourceLocation& location) const;
  void expectIssue(const IssueMessage& message, const SourceLocation& location) const;
  void expectError(const std::exception_ptr& error, const IssueMessage& message, const SourceLocation& location) const;

  // The log subsystem of expected issues.
  static constexpr std::string_view expectedIssuesSubsystem = "com.pelk.issue-reporting.expected";
  // The log category of a report: its fileID up to the first "/", or all of it.
  static std::string category(std::string_view fileID);
  // The ELF header of the main program.
  static const void* mainExecutableHeader();
};

}  // namespace pelk::issue_reporting
