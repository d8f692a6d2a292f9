/*
 * Tests the unimplemented placeholders: synchronous closures, the value form and asynchronous
 * closures. Each runs under a RecordingReporter through reportsOf, so the issue reports they make
 * can be inspected. The checks cover the report text (description, where the closure was defined,
 * the arguments it was invoked with) and what a call gives back. A closure with a placeholder
 * returns it, one without throws UnimplementedFailure carrying the description, and one given a
 * failure throws that instead. Deferred descriptions are evaluated once per call, and the report
 * and the thrown failure share that one evaluation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/Unimplemented.h"
#include "Tests/Sources/IssueReporting/RecordingReporter.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::issue_reporting;
using pelk::core::awaitable;
using pelk::test::RecordingReporter;
using pelk::test::ReporterCall;
using pelk::test::runMain;

namespace {

// A distinct exception type, so a failure supplied through throwing(...) can be told apart from
// UnimplementedFailure.
struct Refused : std::runtime_error {
  Refused() : std::runtime_error("refused") {}
};

// Where the closures of these tests are defined: this function's name and the line given.
std::string definedAt(std::uint64_t line, const char* function) {
  // For example, definedAt(45, "TestBody") gives " …\n\n  Defined in 'TestBody' at:\n
  // IssueReporting/UnimplementedTests:45"; the file part is fixed, matching the fileID checked
  // below.
  return std::string(" …\n\n  Defined in '") + function +
         "' at:\n    IssueReporting/UnimplementedTests:" + std::to_string(line);
}

std::vector<ReporterCall> reportsOf(const std::function<void()>& work) {
  RecordingReporter reporter;
  // The reporter is installed only while work runs; an exception from work leaves reportsOf
  // without returning, and the throwing test catches it outside.
  withIssueReporters({reporter}, work);
  return reporter.log->calls();
}

}  // namespace

TEST(Unimplemented, ClosuresReportWhereTheyWereDefinedAndWhatTheyGot) {
  const char* function = "TestBody";  // GoogleTest's name for a test's function
  // The four closures below must stay on consecutive lines: the cases expect them at line, line +
  // 1, line + 2 and line + 3.
  const std::uint64_t line = __LINE__ + 1;
  std::function<int(int)> placeholder = unimplemented("fetchUser", [] { return 0; });
  std::function<int()> noArguments = unimplemented("", [] { return 7; });
  // No placeholder: after reporting, a call throws UnimplementedFailure, as the "several
  // arguments" case expects.
  std::function<void(std::string, int, bool)> several = unimplemented<void>("save");
  // The given failure replaces UnimplementedFailure: the call still reports, then throws Refused.
  std::function<int(int)> givenFailure = unimplemented<int>("", throwing([] { return Refused(); }));
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  // Arguments are rendered as one bare value, "()" for none, or a parenthesised list with strings
  // quoted and inner quotes escaped; an empty description drops the ": " part.
  const std::vector<Case> cases = {
      {"one argument", [&] { EXPECT_EQ(placeholder(42), 0); },
       "Unimplemented: fetchUser" + definedAt(line, function) + "\n\n  Invoked with:\n    42"},
      {"no arguments, no description", [&] { EXPECT_EQ(noArguments(), 7); },
       "Unimplemented" + definedAt(line + 1, function) + "\n\n  Invoked with:\n    ()"},
      {"several arguments", [&] { EXPECT_THROW(several("a \"b\"", -3, true), UnimplementedFailure); },
       "Unimplemented: save" + definedAt(line + 2, function) + "\n\n  Invoked with:\n    (\"a \\\"b\\\"\", -3, true)"},
      {"given failure", [&] { EXPECT_THROW(givenFailure(1), Refused); },
       "Unimplemented" + definedAt(line + 3, function) + "\n\n  Invoked with:\n    1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own reporter, so exactly one report is expected per call.
    const auto reports = reportsOf(c.call);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].requirement, "reportIssue");
    EXPECT_EQ(reports[0].severity, IssueSeverity::error);
    EXPECT_EQ(reports[0].message, c.message);
    EXPECT_EQ(reports[0].fileID, "IssueReporting/UnimplementedTests");
  }
}

TEST(Unimplemented, ThrowsTheDescriptionEvenWhenEmpty) {
  // The empty description checks that it is thrown as given, not replaced by a default.
  for (const std::string description : {"fetch", ""}) {
    auto closure = unimplemented<int>(description);
    try {
      reportsOf([&] { closure(); });
      FAIL() << "no throw";
    } catch (const UnimplementedFailure& failure) {
      EXPECT_EQ(failure.description, description);
    }
  }
}

TEST(Unimplemented, EachCallReportsAndEvaluatesTheDeferredPartsOnce) {
  int made = 0;
  int described = 0;
  // Each evaluation bumps described, so the text names which evaluation produced it.
  const IssueMessage description([&]() -> std::optional<std::string> { return "call " + std::to_string(++described); });
  auto closure = unimplemented(description, [&] { return ++made; });
  // Both closures share the description, so the count runs across them: calls 1 and 2 come from
  // closure, call 3 from throwingClosure.
  auto throwingClosure = unimplemented<int>(description);
  const auto reports = reportsOf([&] {
    EXPECT_EQ(closure(), 1);
    EXPECT_EQ(closure(), 2);
    try {
      throwingClosure();
    } catch (const UnimplementedFailure& failure) {
      // The description the report showed, not another evaluation of it.
      EXPECT_EQ(failure.description, "call 3");
    }
  });
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_THAT(*reports[2].message, testing::StartsWith("Unimplemented: call 3 …"));
  // Three calls and three evaluations: the thrown failure did not evaluate the description a
  // fourth time.
  EXPECT_EQ(described, 3);
}

TEST(Unimplemented, TheValueFormReportsOnceWithoutArguments) {
  const std::uint64_t line = __LINE__ + 1;
  // The value form reports when evaluated and returns the placeholder, with no "Invoked with"
  // section; being written inside a lambda, its defining function shows as "operator()".
  const auto reports = reportsOf([&] { EXPECT_EQ(unimplementedValue("config", [] { return 9; }), 9); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "Unimplemented: config" + definedAt(line, "operator()"));
}

TEST(Unimplemented, AsynchronousClosures) {
  const auto reports = reportsOf([] {
    runMain([]() -> awaitable<void> {
      auto placeholder = unimplementedAsync("", [] { return std::string("x"); });
      auto failing = unimplementedAsync<int>("async fetch");
      auto given = unimplementedAsync<void>("", throwing([] { return Refused(); }));
      // Arguments of any type are accepted and rendered: this optional shows as Optional(5), and
      // the vector below as [1, 2].
      auto first = placeholder(std::optional<int>(5));
      EXPECT_EQ(co_await std::move(first), "x");
      try {
        // Both the call and the await sit inside the try, so the check holds whichever of them
        // raises the failure.
        auto second = failing();
        co_await std::move(second);
        ADD_FAILURE() << "no throw";
      } catch (const UnimplementedFailure& failure) {
        EXPECT_EQ(failure.description, "async fetch");
      }
      bool refused = false;
      try {
        auto third = given(std::vector<int>{1, 2});
        co_await std::move(third);
      } catch (const Refused&) {
        refused = true;
      }
      EXPECT_TRUE(refused);
    });
  });
  // One report per call, in call order.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_THAT(*reports[0].message, testing::EndsWith("Invoked with:\n    Optional(5)"));
  EXPECT_THAT(*reports[1].message, testing::StartsWith("Unimplemented: async fetch …"));
  EXPECT_THAT(*reports[2].message, testing::EndsWith("Invoked with:\n    [1, 2]"));
}
