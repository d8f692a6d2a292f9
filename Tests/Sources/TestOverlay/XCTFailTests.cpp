/*
 * Checks that XCTFail makes exactly one error report, using the overlay's own file identifier and
 * column 14 while taking the file and line from the caller or from the innermost XCTFailContext.
 * An issue context replaces the whole location, column included. Reports are captured with
 * reportsOf, and an expected issue absorbs the failure so that nothing is reported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Sources/IssueReporting/IssueContext.h"
#include "Sources/IssueReporting/WithExpectedIssue.h"
#include "Sources/TestOverlay/XCTFail.h"
#include "Sources/TestOverlay/XCTFailContext.h"
#include "Tests/Sources/TestOverlay/ReportRecorder.h"

// The shims are deprecated for callers; these tests call them on purpose.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace pelk::test_overlay;
using pelk::issue_reporting::IssueContext;
using pelk::issue_reporting::IssueSeverity;
using pelk::test::reportsOf;

namespace {
// This path is used as a fail context's file, in place of the caller's own.
constexpr std::string_view helperFile = "/src/Checks/Helper.cpp";
}

TEST(XCTFail, ReportsOneErrorAtTheOverlaysFileIdentifierAndColumn14) {
  // __LINE__ + 8 is the line of the first case's XCTFail, so adding or removing lines between here
  // and there breaks the expected line.
  const std::uint64_t callerLine = __LINE__ + 8;
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string fileID, filePath;
    std::uint64_t line, column;
  };
  const std::vector<Case> cases = {
      {"caller's file and line", [] { XCTFail("broken"); }, "TestOverlay/Deprecations", __FILE__, callerLine, 14},
      {"a fail context replaces file and line",
       [] { XCTFailContext::local().withValue(XCTFailContext{helperFile, 42}, [] { XCTFail("broken"); }); },
       "TestOverlay/Deprecations", std::string(helperFile), 42, 14},
      {"the innermost context wins",
       [] {
         // The inner context shadows the outer one for the duration of the inner call.
         XCTFailContext::local().withValue(XCTFailContext{"/outer.cpp", 1}, [] {
           XCTFailContext::local().withValue(XCTFailContext{helperFile, 42}, [] { XCTFail("broken"); });
         });
       },
       "TestOverlay/Deprecations", std::string(helperFile), 42, 14},
      {"an issue context replaces the whole location",
       [] {
         // The issue context supplies the file identifier, path, line and column 3, overriding
         // both the fail context and the fixed column.
         pelk::issue_reporting::withIssueContext(IssueContext("Realtime/Channel", "/r/Channel.cpp", 7, 3), [] {
           XCTFailContext::local().withValue(XCTFailContext{helperFile, 42}, [] { XCTFail("broken"); });
         });
       },
       "Realtime/Channel", "/r/Channel.cpp", 7, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reports = reportsOf(c.fail);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].requirement, "reportIssue");
    EXPECT_EQ(reports[0].severity, IssueSeverity::error);
    EXPECT_EQ(reports[0].message, "broken");
    EXPECT_EQ(reports[0].fileID, c.fileID);
    EXPECT_EQ(reports[0].filePath, c.filePath);
    EXPECT_EQ(reports[0].line, c.line);
    EXPECT_EQ(reports[0].column, c.column);
  }
  // withValue restores what was there before, so no context is left over after the cases.
  EXPECT_FALSE(XCTFailContext::current().has_value());
}

// This binary is a test run: the expected issue is the test framework's, which takes the failure
// in and fails the test only when none came.
TEST(XCTFail, InsideAnExpectedIssueIsExpectedNotReported) {
  // The XCTFail inside counts as the expected issue, so the test passes without any report.
  pelk::issue_reporting::withExpectedIssue("flaky", false, [] { XCTFail(); });
}
