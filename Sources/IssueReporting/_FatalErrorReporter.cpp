/*
 * Treats every issue or error as fatal. The text, or "Issue reported" when the message is absent
 * or empty, goes to standard error with the file path and line, and then the process aborts.
 */
#include "Sources/IssueReporting/_FatalErrorReporter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Sources/IssueReporting/DescribedError.h"

namespace pelk::issue_reporting {

namespace {

[[noreturn]] void fatalError(const std::string& text, const SourceLocation& location) {
  const std::string line =
      "Fatal error: " + text + " at " + std::string(location.filePath) + ":" + std::to_string(location.line) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed first, since abort() need not flush stdio streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void _FatalErrorReporter::reportIssue(const IssueMessage& message, IssueSeverity,
                                      const SourceLocation& location) const {
  auto text = message();
  fatalError(text && !text->empty() ? *text : "Issue reported", location);
}

void _FatalErrorReporter::reportError(const std::exception_ptr& error, const IssueMessage& message,
                                      const SourceLocation& location) const {
  fatalError(caughtErrorText(error, message), location);
}

}  // namespace pelk::issue_reporting
