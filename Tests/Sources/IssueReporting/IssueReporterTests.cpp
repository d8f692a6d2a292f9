/*
 * Checks how IssueReporter wraps a type that supplies only some of the five requirements and fills
 * in the rest, and how the scoped list in IssueReporters behaves. Each routing case builds a
 * reporter over a fresh shared CallLog, acts on a copy of it, and compares the log with the calls
 * the case expects. The scope tests nest withIssueReporters, change the list inside, and check
 * that the outer list returns when the inner scope ends. The last test shows that a reporter may
 * replace the list while a report is being delivered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sources/IssueReporting/IssueReporter.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/_DefaultReporter.h"
#include "Tests/Sources/IssueReporting/RecordingReporter.h"

using namespace pelk::issue_reporting;
using pelk::test::CallLog;
using pelk::test::RecordingReporter;
using pelk::test::ReporterCall;

namespace {

const SourceLocation here{"Module/File", "/src/Module/File.cpp", 12, 3};

// Supplies only the report with a severity (and errors).
struct RatedOnly {
  // Shared with the test's own pointer, so the calls recorded through any IssueReporter copy can
  // be read afterward.
  std::shared_ptr<CallLog> log;
  void reportIssue(const IssueMessage& message, IssueSeverity severity, const SourceLocation& location) const {
    // A null error leaves the record's error field empty.
    log->add(pelk::test::call("reportIssue", message, severity, nullptr, location));
  }
  void reportError(const std::exception_ptr& error, const IssueMessage& message, const SourceLocation& location) const {
    log->add(pelk::test::call("reportError", message, std::nullopt, error, location));
  }
};

// Supplies only the report without a severity.
struct UnratedOnly {
  std::shared_ptr<CallLog> log;
  void reportIssue(const IssueMessage& message, const SourceLocation& location) const {
    log->add(pelk::test::call("reportIssueUnrated", message, std::nullopt, nullptr, location));
  }
};

// Each call makes a new exception_ptr. The log keeps only its description, so the cases compare
// the text rather than the pointer.
std::exception_ptr failure() { return std::make_exception_ptr(std::runtime_error("disk full")); }

// One row of the routing table. make wraps the given log in an IssueReporter, act calls one
// requirement on it, and expected is the exact sequence the log must then hold, which is empty
// when the fill-in does nothing.
struct RoutingCase {
  const char* name;
  std::function<IssueReporter(std::shared_ptr<CallLog>)> make;
  std::function<void(const IssueReporter&)> act;
  std::vector<ReporterCall> expected;
};

// Builds an expected call with message "msg" and the fileID and line of `here`. The severity and
// error description are set only where the requirement records them.
ReporterCall expected(std::string requirement, std::optional<IssueSeverity> severity = std::nullopt,
                      std::optional<std::string> error = std::nullopt) {
  return {std::move(requirement), "msg", severity, std::move(error), "Module/File", 12};
}

}  // namespace

TEST(IssueReporter, FillsInWhatATypeLeavesOut) {
  const auto rated = [](std::shared_ptr<CallLog> log) { return IssueReporter(RatedOnly{std::move(log)}); };
  const auto unrated = [](std::shared_ptr<CallLog> log) { return IssueReporter(UnratedOnly{std::move(log)}); };
  const auto full = [](std::shared_ptr<CallLog> log) { return IssueReporter(RecordingReporter{std::move(log)}); };
  const auto warn = [](const IssueReporter& r) { r.reportIssue("msg", IssueSeverity::warning, here); };
  const auto unratedReport = [](const IssueReporter& r) { r.reportIssue("msg", here); };
  const auto reportError = [](const IssueReporter& r) { r.reportError(failure(), "msg", here); };
  const auto expectIssue = [](const IssueReporter& r) { r.expectIssue("msg", here); };
  const auto expectError = [](const IssueReporter& r) { r.expectError(failure(), "msg", here); };

  // A type with only the rated report receives an unrated report at error severity and receives
  // nothing for either expect requirement. A type with only the unrated report receives a warning
  // without its severity and receives nothing for errors. RecordingReporter receives each call
  // under its own name.
  const std::vector<RoutingCase> cases = {
      {"rated keeps the severity", rated, warn, {expected("reportIssue", IssueSeverity::warning)}},
      {"rated gets an unrated report as error", rated, unratedReport, {expected("reportIssue", IssueSeverity::error)}},
      {"rated ignores expected issues", rated, expectIssue, {}},
      {"rated ignores expected errors", rated, expectError, {}},
      {"unrated gets a warning without severity", unrated, warn, {expected("reportIssueUnrated")}},
      {"unrated ignores errors", unrated, reportError, {}},
      {"full: warning", full, warn, {expected("reportIssue", IssueSeverity::warning)}},
      {"full: unrated", full, unratedReport, {expected("reportIssueUnrated")}},
      {"full: error", full, reportError, {expected("reportError", std::nullopt, "disk full")}},
      {"full: expected issue", full, expectIssue, {expected("expectIssue")}},
      {"full: expected error", full, expectError, {expected("expectError", std::nullopt, "disk full")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log per case, so one case's calls never appear in the next.
    auto log = std::make_shared<CallLog>();
    const IssueReporter reporter = c.make(log);
    // The copy writes into the same log as the original, because the wrapped value holds the log
    // through a shared_ptr.
    const IssueReporter copy = reporter;  // copies behave as the original
    c.act(copy);
    EXPECT_EQ(log->calls(), c.expected);
  }
}

TEST(IssueReporters, ProcessListStartsWithOneDefaultReporter) {
  // No withIssueReporters scope is open here, so current() reads the list the process starts with.
  const auto reporters = IssueReporters::current();
  ASSERT_EQ(reporters.size(), 1u);
  // target<T>() gives a pointer to the wrapped value only when its type is T, and null otherwise.
  EXPECT_NE(reporters[0].target<_DefaultReporter>(), nullptr);
}

TEST(IssueReporters, ChangesInsideAScopeStayInIt) {
  RecordingReporter outer;
  // The outer scope makes the list `outer` alone, and the inner scope below replaces it again with
  // `inner`.
  withIssueReporters({outer}, [&] {
    RecordingReporter inner;
    withIssueReporters({inner}, [] {
      // changeCurrent edits the innermost scope's list in place. Clearing it must not reach the
      // outer scope.
      IssueReporters::changeCurrent([](std::vector<IssueReporter>& list) { list.clear(); });
      EXPECT_TRUE(IssueReporters::current().empty());
    });
    // Back in the outer scope the list is `outer` again. It is identified by its log pointer,
    // which copies of a RecordingReporter share.
    const auto list = IssueReporters::current();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(list[0].target<RecordingReporter>(), nullptr);
    EXPECT_EQ(list[0].target<RecordingReporter>()->log, outer.log);
  });
  // Once both scopes end, the process list with its default reporter is back.
  EXPECT_NE(IssueReporters::current().at(0).target<_DefaultReporter>(), nullptr);
}

namespace {

// Empties the current list while a report is being delivered.
struct ListClearer {
  std::shared_ptr<CallLog> log;
  void reportIssue(const IssueMessage& message, IssueSeverity severity, const SourceLocation& location) const {
    log->add(pelk::test::call("reportIssue", message, severity, nullptr, location));
    // Replaces the current list with an empty one while the report that called this is still being
    // delivered.
    IssueReporters::setCurrent({});
  }
};

}  // namespace

TEST(IssueReporters, AReporterMayChangeTheListDuringAReport) {
  auto clearerLog = std::make_shared<CallLog>();
  RecordingReporter after;
  // ListClearer comes first, so it empties the list before `after` receives the first report.
  withIssueReporters({ListClearer{clearerLog}, after}, [] {
    reportIssue("first");   // walks the list as it was read: both reporters get it
    reportIssue("second");  // the list is empty now
  });
  // Each reporter got only "first". This shows that a report walks the list it read at its start,
  // and the next report reads the emptied list.
  EXPECT_EQ(clearerLog->calls().size(), 1u);
  ASSERT_EQ(after.log->calls().size(), 1u);
  EXPECT_EQ(after.log->calls()[0].message, "first");
}
