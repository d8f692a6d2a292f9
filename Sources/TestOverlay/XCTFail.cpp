#include "Sources/TestOverlay/XCTFail.h"

#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/TestOverlay/XCTFailContext.h"

namespace pelk::test_overlay {

namespace {
// Where reports of XCTFail say they come from: the file that declared the shim on the platform
// these libraries come from, and the column of its call there. Callers and tools match on them.
constexpr std::string_view fileID = "TestOverlay/Deprecations";
constexpr std::uint64_t column = 14;
}  // namespace

void XCTFail(const std::string& message, std::string_view file, std::uint64_t line) {
  if (const auto context = XCTFailContext::current()) {
    file = context->file;
    line = context->line;
  }
  issue_reporting::reportIssue(message, issue_reporting::IssueSeverity::error,
                               issue_reporting::SourceLocation{fileID, file, line, column});
}

}  // namespace pelk::test_overlay
