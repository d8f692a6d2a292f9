// issue-reporting-without-test-support: a test run (the caller sets a detection variable) of a
// program without the test-support library. Makes the reports and scopes whose entry points are
// then missing, and exits 0 when each carried on as it should; the caller checks what went to
// standard error.

#include <cstdio>
#include <stdexcept>

#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/TestContext.h"
#include "Sources/IssueReporting/TestSupport.h"
#include "Sources/IssueReporting/WithExpectedIssue.h"

using namespace pelk::issue_reporting;

int main() {
  if (!isTesting()) return 2;
  // No current test without the library: XCTest's route.
  if (TestContext::current() != TestContext::xcTest()) return 3;
  const SourceLocation at{"Probe/Main", "/src/Probe/Main.cpp", 10, 1};

  reportIssue("misuse", IssueSeverity::error, at);
  reportIssue(IssueMessage(), IssueSeverity::warning, at);
  _recordIssue("misuse", IssueSeverity::error, at);
  _recordError(std::make_exception_ptr(std::runtime_error("disk full")), std::nullopt, at);

  int ran = 0;
  _withKnownIssue("known", false, at, [&] {
    ++ran;
    throw std::runtime_error("dropped");
  });
  withExpectedIssue(
      "expected", false,
      [&] {
        ++ran;
        throw std::runtime_error("disk full");
      },
      at);
  try {
    _XCTExpectFailure(std::nullopt, std::nullopt, true, at.filePath, at.line,
                      [&] { throw std::runtime_error("passed on"); });
    return 4;
  } catch (const std::runtime_error&) {
  }
  if (ran != 2) return 5;
  if (_currentTest()) return 6;
  std::fputs("done\n", stderr);
  return 0;
}
