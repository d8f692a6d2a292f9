/*
 * Tests the free functions that report through the current reporter list: reportIssue,
 * withErrorReporting and withExpectedIssue, together with IssueContext locations and
 * FailureObserver counting. Each test installs RecordingReporter copies with withIssueReporters
 * and reads the shared logs once the scope ends. What gets checked is the sequence of
 * requirements, messages, errors and locations the reporters received. Several tests run coroutine
 * bodies through runMain and hop to the global executor, to check that the reporter list, the
 * issue context and a thrown error all carry across the hop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Sources/IssueReporting/FailureObserver.h"
#include "Sources/IssueReporting/IssueContext.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/WithErrorReporting.h"
#include "Sources/IssueReporting/WithExpectedIssue.h"
#include "Tests/Sources/IssueReporting/RecordingReporter.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::issue_reporting;
using pelk::core::awaitable;
using pelk::test::RecordingReporter;
using pelk::test::ReporterCall;
using pelk::test::runMain;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::Optional;

namespace {

// Every thrown Failure describes itself as "it broke", and that is the error text the logs then
// hold.
struct Failure : std::runtime_error {
  Failure() : std::runtime_error("it broke") {}
};

// Reads the observer's count through withLock.
std::int64_t countOf(FailureObserver& observer) {
  return observer.withLock([](std::int64_t& count) { return count; });
}

}  // namespace

TEST(ReportIssue, WithNoReportersNothingIsEvaluatedOrCounted) {
  auto observer = std::make_shared<FailureObserver>(0);
  bool evaluated = false;
  // An observer is in scope but the reporter list is empty. Neither message lambda may run and the
  // count must stay at zero, which shows that with no reporters a message is not built and nothing
  // is counted.
  FailureObserver::local().withValue(observer, [&] {
    withIssueReporters({}, [&] {
      reportIssue([&]() -> std::optional<std::string> {
        evaluated = true;
        return "costly";
      });
      reportIssue(std::make_exception_ptr(Failure()), [&]() -> std::optional<std::string> {
        evaluated = true;
        return "costly";
      });
    });
  });
  EXPECT_FALSE(evaluated);
  EXPECT_EQ(countOf(*observer), 0);
}

TEST(ReportIssue, GoesToEveryReporterInOrderWithTheCallersLocation) {
  RecordingReporter first, second;
  std::uint64_t line = 0;
  withIssueReporters({first, second}, [&] {
    // The line of the first report. The error report sits on the next line, which the expected
    // records use as line + 1.
    line = __LINE__ + 1;
    reportIssue("misuse", IssueSeverity::warning);
    reportIssue(std::make_exception_ptr(Failure()), "while saving");
  });
  // Both reporters get the same two calls, in the order they were made, with this file's fileID.
  for (const auto& reporter : {first, second}) {
    EXPECT_THAT(reporter.log->calls(),
                ElementsAre(ReporterCall{"reportIssue", "misuse", IssueSeverity::warning, std::nullopt,
                                         "IssueReporting/ScopedReportingTests", line},
                            ReporterCall{"reportError", "while saving", std::nullopt, "it broke",
                                         "IssueReporting/ScopedReportingTests", line + 1}));
  }
}

TEST(ReportIssue, IssueContextReplacesTheLocation) {
  RecordingReporter reporter;
  const IssueContext context("Caller/Site", "/src/Caller/Site.cpp", 7, 2);
  withIssueReporters({reporter}, [&] {
    withIssueContext(context, [] {
      reportIssue("inside");
      reportIssue(std::make_exception_ptr(Failure()));
    });
    reportIssue("after");
  });
  const auto calls = reporter.log->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].fileID, "Caller/Site");
  EXPECT_EQ(calls[0].line, 7u);
  EXPECT_EQ(calls[1].fileID, "Caller/Site");
  EXPECT_EQ(calls[1].line, 7u);
  EXPECT_EQ(calls[2].fileID, "IssueReporting/ScopedReportingTests");
}

TEST(ReportIssue, ScopesTravelWithTheTaskToAnotherExecutor) {
  RecordingReporter reporter;
  runMain([&]() -> awaitable<void> {
    auto hop = [&]() -> awaitable<void> {
      auto inner = [&]() -> awaitable<void> {
        reportIssue("from the pool");
        co_return;
      };
      auto scoped = withIssueContext(IssueContext("Caller/Site", "/src/Caller/Site.cpp", 9, 1), inner,
                                     pelk::core::globalExecutor());
      co_await std::move(scoped);
    };
    auto run = withIssueReporters({reporter}, hop);
    co_await std::move(run);
  });
  EXPECT_THAT(reporter.log->calls(), ElementsAre(Field(&ReporterCall::line, 9u)));
}

TEST(ReportIssue, UnderAnObserverReportsAreExpectedAndCounted) {
  RecordingReporter reporter;
  auto observer = std::make_shared<FailureObserver>(0);
  withIssueReporters({reporter}, [&] {
    // With an observer in scope, reports go to the expect requirements instead of the report ones,
    // and each adds one to the count, giving 2.
    FailureObserver::local().withValue(observer, [] {
      reportIssue("one", IssueSeverity::error);
      reportIssue(std::make_exception_ptr(Failure()), "two");
    });
  });
  EXPECT_EQ(countOf(*observer), 2);
  const auto calls = reporter.log->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].requirement, "expectIssue");
  EXPECT_EQ(calls[1].requirement, "expectError");
}

TEST(WithErrorReporting, GivesTheResultOrReportsTheErrorOnce) {
  RecordingReporter reporter;
  withIssueReporters({reporter}, [] {
    // A plain result comes back wrapped in an optional, so 5 gives Optional(5).
    EXPECT_THAT(withErrorReporting("load", [] { return 5; }), Optional(5));
    // An optional result is not nested in another.
    const std::optional<int> none = withErrorReporting("load", []() -> std::optional<int> { return std::nullopt; });
    EXPECT_EQ(none, std::nullopt);
    // A void body yields a bool, which is true when nothing was thrown.
    EXPECT_TRUE(withErrorReporting("void", [] {}));
    EXPECT_EQ(withErrorReporting("load", []() -> int { throw Failure(); }), std::nullopt);
    // A CancellationError also gives std::nullopt but is not reported, so the log holds only the
    // "load" failure from the line above.
    EXPECT_EQ(withErrorReporting("cancelled", []() -> int { throw pelk::core::CancellationError(); }), std::nullopt);
  });
  EXPECT_THAT(reporter.log->calls(), ElementsAre(Field(&ReporterCall::error, Optional(std::string("it broke")))));
  EXPECT_EQ(reporter.log->calls()[0].message, "load");
}

TEST(WithErrorReporting, AnExplicitListAloneGetsTheError) {
  RecordingReporter current, given;
  withIssueReporters({current}, [&] {
    withErrorReporting(
        "load", [] { throw Failure(); }, std::vector<IssueReporter>{given});
  });
  // The explicit list replaced the current one for that call, so only `given` received the error.
  EXPECT_THAT(current.log->calls(), IsEmpty());
  EXPECT_EQ(given.log->calls().size(), 1u);
}

TEST(WithErrorReporting, AsynchronousBodies) {
  RecordingReporter current, given;
  runMain([&]() -> awaitable<void> {
    auto run = [&]() -> awaitable<void> {
      auto value = [&]() -> awaitable<int> { co_return 3; };
      auto failing = [&]() -> awaitable<int> { throw Failure(); };
      auto cancelled = [&]() -> awaitable<void> { throw pelk::core::CancellationError(); };
      // The body runs on the global executor, and std::nullopt passes no explicit list.
      auto gotValue = withErrorReporting("value", value, std::nullopt, pelk::core::globalExecutor());
      const auto valueResult = co_await std::move(gotValue);
      EXPECT_THAT(valueResult, Optional(3));
      auto gotFailure = withErrorReporting("failing", failing, std::vector<IssueReporter>{given});
      const auto failureResult = co_await std::move(gotFailure);
      EXPECT_EQ(failureResult, std::nullopt);
      // A cancelled void body gives false and reports nothing.
      auto gotCancelled = withErrorReporting("cancelled", cancelled);
      const bool cancelledResult = co_await std::move(gotCancelled);
      EXPECT_FALSE(cancelledResult);
    };
    auto scoped = withIssueReporters({current}, run);
    co_await std::move(scoped);
  });
  // `current` received nothing: "value" succeeded, "failing" went to `given` alone, and the
  // cancellation was not reported.
  EXPECT_THAT(current.log->calls(), IsEmpty());
  EXPECT_THAT(given.log->calls(), ElementsAre(Field(&ReporterCall::message, Optional(std::string("failing")))));
}

namespace {

// One scenario for withExpectedIssue with an issue named "flaky". It gives how many reports the
// body makes, whether the body then throws, whether the issue is intermittent, and the
// requirements the reporter must receive, with the message of the last one.
struct ExpectedIssueCase {
  const char* name;
  bool isIntermittent;
  int reports;  // reports the body makes
  bool throws;
  std::vector<std::string> requirements;  // what the reporter receives, in order
  std::optional<std::string> lastMessage;
};

// Each report inside the body arrives as expectIssue, and a throw arrives as expectError with the
// issue name as its message. A body that records nothing produces one unrated "Known issue was not
// recorded: flaky" report, unless the issue is intermittent.
const std::vector<ExpectedIssueCase> expectedIssueCases = {
    {"two reports are expected", false, 2, false, {"expectIssue", "expectIssue"}, "inside"},
    {"no report is itself reported", false, 0, false, {"reportIssueUnrated"}, "Known issue was not recorded: flaky"},
    {"no report, intermittent", true, 0, false, {}, std::nullopt},
    {"a throw is an expected error", false, 0, true, {"expectError"}, "flaky"},
    {"a report then a throw", false, 1, true, {"expectIssue", "expectError"}, "flaky"},
};

// Compares the requirement names in order, then the last call's message. With no calls, only the
// empty list is checked.
void checkExpectedIssue(const ExpectedIssueCase& c, const RecordingReporter& reporter) {
  const auto calls = reporter.log->calls();
  std::vector<std::string> requirements;
  for (const auto& call : calls) requirements.push_back(call.requirement);
  EXPECT_EQ(requirements, c.requirements);
  if (!calls.empty()) {
    EXPECT_EQ(calls.back().message, c.lastMessage);
  }
}

}  // namespace

TEST(WithExpectedIssue, OutsideTestsRoutesThroughTheObserver) {
  for (const auto& c : expectedIssueCases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    withIssueReporters({reporter}, [&] {
      // A Failure thrown by the body does not escape withExpectedIssue here; it shows up only as
      // the expectError record.
      withExpectedIssue("flaky", c.isIntermittent, [&] {
        for (int i = 0; i < c.reports; ++i) reportIssue("inside");
        if (c.throws) throw Failure();
      });
    });
    checkExpectedIssue(c, reporter);
  }
}

TEST(WithExpectedIssue, AsynchronousBodyOnAnotherExecutor) {
  for (const auto& c : expectedIssueCases) {
    SCOPED_TRACE(c.name);
    RecordingReporter reporter;
    runMain([&]() -> awaitable<void> {
      auto run = [&]() -> awaitable<void> {
        std::function<awaitable<void>()> body = [&]() -> awaitable<void> {
          for (int i = 0; i < c.reports; ++i) reportIssue("inside");
          if (c.throws) throw Failure();
          co_return;
        };
        // The same cases, but the body runs on the global executor, so the known-issue scope and
        // the reporter list must follow it there.
        auto expected = withExpectedIssue("flaky", c.isIntermittent, body, pelk::core::globalExecutor());
        co_await std::move(expected);
      };
      auto scoped = withIssueReporters({reporter}, run);
      co_await std::move(scoped);
    });
    checkExpectedIssue(c, reporter);
  }
}

TEST(WithExpectedIssue, TheNotRecordedReportHasTheContextsLocation) {
  RecordingReporter reporter;
  withIssueReporters({reporter}, [&] {
    withIssueContext(IssueContext("Caller/Site", "/src/Caller/Site.cpp", 21, 4),
                     [] { withExpectedIssue(std::nullopt, false, [] {}); });
  });
  EXPECT_THAT(reporter.log->calls(), ElementsAre(ReporterCall{"reportIssueUnrated", "Known issue was not recorded",
                                                              std::nullopt, std::nullopt, "Caller/Site", 21}));
}

// An error thrown by a body that runs on another executor is read on the caller's side (here by
// the reporter, which prints it) after the hop back. The hop must leave the last reference to
// the error with the caller: a pool thread that still holds one would free the error while, or
// after, the caller reads it, unordered with that read (ThreadSanitizer reports it).
TEST(WithErrorReporting, ErrorFromAnotherExecutorIsReadSafelyOnTheCallersSide) {
  RecordingReporter reporter;
  runMain([&]() -> awaitable<void> {
    // 200 rounds give many chances for the pool thread's release of the error to interleave with
    // the caller's read of it.
    for (int round = 0; round < 200; ++round) {
      auto run = [&]() -> awaitable<void> {
        auto body = []() -> awaitable<void> {
          throw Failure();
          co_return;
        };
        // The body throws on the global executor, and the reporter reads the error only after
        // control returns to the caller.
        auto reporting = withErrorReporting("hop", body, std::nullopt, pelk::core::globalExecutor());
        co_await std::move(reporting);
      };
      auto scoped = withIssueReporters({reporter}, run);
      co_await std::move(scoped);
    }
  });
  const auto calls = reporter.log->calls();
  // Every round reported exactly once, and the last record still carries the error text.
  ASSERT_EQ(calls.size(), 200u);
  EXPECT_EQ(calls.back().requirement, "reportError");
  EXPECT_EQ(calls.back().error, "it broke");
}
