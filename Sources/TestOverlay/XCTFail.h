#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelk::test_overlay {

// Fails the running test the way library code does without linking a test framework: one
// error-severity report (IssueReporting's reportIssue) with `message`, attributed to the file
// identifier "TestOverlay/Deprecations", `file` as the path, `line` and column 14. The current
// XCTFailContext, when one is bound, replaces `file` and `line`; the usual rules of a report hold
// (no reporters, no report; an issue context replaces the whole location; inside
// withExpectedIssue the report is an expected one).
//
// Thread-safety: any thread or task; reporters run on the calling thread.
[[deprecated("Report through IssueReporting's reportIssue instead.")]] void XCTFail(
    const std::string& message = "", std::string_view file = __builtin_FILE(),
    std::uint64_t line = __builtin_LINE());

}  // namespace pelk::test_overlay
