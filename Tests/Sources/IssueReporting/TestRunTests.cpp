// What a test run sees: the detection rules, the test context, the host-application warning,
// and, in child processes of this binary that are test runs, reports routed to GoogleTest through
// the test-support library (Tests/Support/IssueReportingTestHooks). isTesting() is decided once
// per process, so each route is checked in a process of its own.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"
#include "Sources/IssueReporting/HostApplicationWarning.h"
#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/TestContext.h"
#include "Sources/IssueReporting/WithExpectedIssue.h"
#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::issue_reporting;
using testing::HasSubstr;

namespace {

// Gives isTestRun a fake environment in which a variable counts as set whenever its name is in
// `variables`, whatever its value, plus the given argument list.
bool detects(const std::set<std::string>& variables, const std::vector<std::string>& arguments) {
  return isTestRun([&](const char* name) { return variables.count(name) != 0; }, arguments);
}

}  // namespace

TEST(IsTesting, DetectionRules) {
  struct Case {
    std::set<std::string> variables;
    std::vector<std::string> arguments;
    bool testing;
  };
  // Any of four named variables makes a test run, but another name with the same prefix does not.
  // An argument equal to "--testing-library" counts, but the same flag with "=swift" appended does
  // not. A path counts when its last component is the helper, is "xctest", or ends in ".xctest"
  // with a non-empty stem, and a trailing slash is allowed. "myxctest", "xctest.txt" and ".xctest"
  // do not count.
  const std::vector<Case> cases = {
      {{}, {"/usr/bin/pelk-desktop", "--flag"}, false},
      {{"XCTestBundlePath"}, {"/usr/bin/pelk-desktop"}, true},
      {{"XCTestBundleInjectPath"}, {}, true},
      {{"XCTestConfigurationFilePath"}, {}, true},
      {{"XCTestSessionIdentifier"}, {}, true},
      {{"XCTestSomethingElse"}, {}, false},
      {{}, {"/usr/bin/pelk-desktop", "--testing-library"}, true},
      {{}, {"--testing-library=swift"}, false},
      {{}, {"/usr/libexec/swiftpm-testing-helper"}, true},
      {{}, {"/usr/bin/xctest"}, true},
      {{}, {"/usr/bin/xctest/"}, true},
      {{}, {"/tmp/PelkTests.xctest"}, true},
      {{}, {"/tmp/PelkTests.xctest/"}, true},
      {{}, {"/tmp/myxctest"}, false},
      {{}, {"/tmp/xctest.txt"}, false},
      {{}, {"/tmp/.xctest"}, false},
  };
  for (const auto& c : cases) {
    // The trace names a failing case by its arguments and variables.
    SCOPED_TRACE(testing::PrintToString(c.arguments) + testing::PrintToString(c.variables));
    EXPECT_EQ(detects(c.variables, c.arguments), c.testing);
  }
}

TEST(IsTesting, ArgumentsComeFromTheProcess) {
  // Reads the real command line, whose first entry is this test binary.
  const auto arguments = processArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(std::filesystem::path(arguments[0]).filename(), "IssueReportingTests");
  // This process is no test run by those rules; the children below are.
  EXPECT_FALSE(isTesting());
  // No test run, so there is no test context either.
  EXPECT_EQ(TestContext::current(), std::nullopt);
}

TEST(TestContext, Equality) {
  using Test = TestContext::Test;
  const auto a = TestContext::swiftTesting(TestContext::Testing{Test{{std::string("Suite.a")}, {}}});
  const auto a2 = TestContext::swiftTesting(TestContext::Testing{Test{{std::string("Suite.a")}, {std::any(1)}}});
  const auto b = TestContext::swiftTesting(TestContext::Testing{Test{{std::string("Suite.b")}, {}}});
  const auto any = TestContext::swiftTesting();
  // Contexts compare by test name alone, so a2's extra argument does not matter. A swiftTesting
  // context without a test equals every swiftTesting context, on either side, but never an xcTest
  // one.
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  EXPECT_EQ(any, a);
  EXPECT_EQ(b, any);
  EXPECT_NE(any, TestContext::xcTest());
  EXPECT_NE(TestContext::xcTest(), a);
  EXPECT_EQ(TestContext::xcTest(), TestContext::xcTest());
}

TEST(HostApplicationWarning, Text) {
  const std::string tail =
      ".\n\nThis can lead to false positives, where failures could have emitted from live application code at "
      "launch time, and not from the current test.\n\nFor more information (and workarounds), see \"Testing "
      "gotchas\":\n\nREADME.md, section \"Testing gotchas\"";
  const std::string head = "This issue was emitted from tests running in a host application";
  // With an empty message the result is the warning alone, with the application id in parentheses
  // when one is given. A non-empty message gets the warning after a separator line.
  EXPECT_EQ(appendHostApplicationWarning("", std::nullopt), head + tail);
  EXPECT_EQ(appendHostApplicationWarning("", "com.pelk.desktop"), head + " (com.pelk.desktop)" + tail);
  EXPECT_EQ(appendHostApplicationWarning("failed", std::nullopt), "failed\n\n━━┉┅\n" + head + tail);
  // Outside a test run, withAppHostWarning returns the message unchanged.
  EXPECT_EQ(withAppHostWarning("failed"), "failed");  // no test run here
}

// ---- Routing in test runs: these run only in children (see runChild). ----

namespace {

// Runs one of the DISABLED_InTestRun tests below in a child process of this binary made a test
// run by `environment` or `argument`, with its standard error on the same pipe as its output.
struct ChildRun {
  // Exit status from child.wait(). The tests expect 0 when the child's test passes and 1 when it
  // fails.
  int status;
  // Standard output and standard error interleaved, each line ending in a newline.
  std::string output;
};

ChildRun runChild(const std::string& test, const std::map<std::string, std::string>& environment,
                  std::vector<std::string> extraArguments = {}) {
  // The child runs this same binary, found through the process's own executable link.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The shell joins stderr to stdout, then execs the binary with the remaining words as arguments,
  // with $0 being self. The filter selects exactly one disabled test, and those tests never run in
  // the parent without this flag.
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "exec \"$0\" \"$@\" 2>&1",
                                   self,
                                   "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=DISABLED_InTestRun." + test};
  // Extra arguments go after the filter, so "--testing-library" reaches the child's command line
  // and can make it a test run.
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  pelk::fakes::ChildProcess child(argv, environment);
  std::string output;
  while (auto line = child.readLine()) output += *line + "\n";
  // The output is read to its end before waiting.
  return {child.wait(), output};
}

// Set with an empty value, because detection only checks that the variable exists.
const std::map<std::string, std::string> sessionVariable = {{"XCTestSessionIdentifier", ""}};

}  // namespace

TEST(DISABLED_InTestRun, ReportFailsTheTest) {
  // Holds only in a child started as a test run; run directly, this test stops here.
  ASSERT_TRUE(isTesting());
  // The context names the running test as suite and test joined by a dot.
  ASSERT_EQ(TestContext::current(), TestContext::swiftTesting(TestContext::Testing{TestContext::Test{
                                        {std::string("DISABLED_InTestRun.ReportFailsTheTest")}, {}}}));
  // Prints the line of the first report so the parent can find the failure lines. The next two
  // reports sit on the two following lines.
  std::printf("reported at line %d\n", __LINE__ + 1);
  reportIssue("misused the channel");
  reportIssue(std::make_exception_ptr(std::runtime_error("disk full")), "saving");
  reportIssue("only a warning", IssueSeverity::warning);
}

TEST(DISABLED_InTestRun, KnownIssueAbsorbsReports) {
  // Each known issue absorbs what its body does: a report, a throw, and nothing at all for the
  // intermittent "flaky". The last one runs an asynchronous body. The child passes only if none of
  // these becomes a failure.
  withExpectedIssue("known", false, [] { reportIssue("misused the channel"); });
  withExpectedIssue("known", false, [] { throw std::runtime_error("disk full"); });
  withExpectedIssue("flaky", true, [] {});
  pelk::test::runMain([]() -> pelk::core::awaitable<void> {
    std::function<pelk::core::awaitable<void>()> body = []() -> pelk::core::awaitable<void> {
      reportIssue("from a task");
      co_return;
    };
    auto expected = withExpectedIssue("known async", false, body);
    co_await std::move(expected);
  });
}

// Two tasks' known issues that open and close out of order: A opens, B opens, A closes, then B's
// body reports and B closes. B's report is still absorbed, and nothing is left behind after both.
TEST(DISABLED_InTestRun, OverlappingKnownIssuesOfTasks) {
  using pelk::core::AsyncStream;
  using pelk::core::awaitable;
  // A stream whose continuation is captured at construction. The main task later lets one waiting
  // body through by yielding a value into it.
  struct Gate {
    std::optional<AsyncStream<int>::Continuation> open;
    std::optional<AsyncStream<int>> stream;
    Gate() { stream.emplace([this](AsyncStream<int>::Continuation continuation) { open.emplace(continuation); }); }
  };
  auto gateA = std::make_shared<Gate>();
  auto gateB = std::make_shared<Gate>();
  // Spawns a task on the main executor whose body opens a known issue and then waits at its gate
  // before reporting.
  auto known = [](std::string name, std::shared_ptr<Gate> gate) {
    return pelk::core::spawn(pelk::core::mainExecutor(), [name, gate]() -> awaitable<void> {
      std::function<awaitable<void>()> body = [name, gate]() -> awaitable<void> {
        auto passing = gate->stream->makeAsyncIterator();
        co_await passing.next();
        reportIssue("misused the channel in " + name);
      };
      auto expected = withExpectedIssue(name, false, body);
      co_await std::move(expected);
    });
  };
  pelk::test::runMain([&]() -> awaitable<void> {
    auto a = known("A", gateA);
    // megaYield lets A start and open its known issue before B is spawned, and the second one lets
    // B open its own.
    co_await pelk::concurrency_extras::megaYield();
    auto b = known("B", gateB);
    co_await pelk::concurrency_extras::megaYield();
    // A is released and awaited to the end while B still waits, giving the order A opens, B opens,
    // A closes. Only then is B released to report and close.
    gateA->open->yield(1);
    co_await a.value();
    gateB->open->yield(1);
    co_await b.value();
  });
}

TEST(DISABLED_InTestRun, KnownIssueThatNeverComesFails) {
  // Prints the line of the withExpectedIssue call so the parent can match the failure to it.
  std::printf("expected at line %d\n", __LINE__ + 1);
  withExpectedIssue("known", false, [] {});
}

// Prints what a failure's message becomes before, while and after an application runs, each
// between brackets, for the parent to read.
TEST(DISABLED_InTestRun, HostApplicationWarningNamesTheApplication) {
  std::printf("plain binary: [%s]\n", withAppHostWarning("failed").c_str());
  // As the parent checks, the warning appears only while this application is the default, and it
  // names the application's id.
  GApplication* application = g_application_new("com.pelk.issue-reporting.host", G_APPLICATION_DEFAULT_FLAGS);
  g_application_set_default(application);
  std::printf("application running: [%s]\n", withAppHostWarning("failed").c_str());
  // Clearing the default before the unref gives the "application gone" stage, where the message
  // must come back plain.
  g_application_set_default(nullptr);
  g_object_unref(application);
  std::printf("application gone: [%s]\n", withAppHostWarning("failed").c_str());
}

TEST(TestRun, ReportsBecomeFailuresAtTheReportedLine) {
  // Failures are matched by this file's bare name followed by the line number.
  const std::string file = std::filesystem::path(__FILE__).filename();
  // Each route into a test run: a variable (present even when empty), or an argument.
  const std::vector<std::pair<std::map<std::string, std::string>, std::vector<std::string>>> routes = {
      {sessionVariable, {}},
      {{{"XCTestConfigurationFilePath", ""}}, {}},
      {{}, {"--testing-library"}},
  };
  // Each route makes the child a test run by a different means, and all of them must give the same
  // three reports.
  for (const auto& [environment, arguments] : routes) {
    SCOPED_TRACE(testing::PrintToString(environment) + testing::PrintToString(arguments));
    const auto run = runChild("ReportFailsTheTest", environment, arguments);
    // The two failing reports make the child's test fail, so it exits with status 1.
    EXPECT_EQ(run.status, 1);
    const auto at = run.output.find("reported at line ");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of "reported at line ", so this reads the number that follows it.
    const int line = std::stoi(run.output.substr(at + 17));
    // The first report fails at the printed line with its message.
    EXPECT_THAT(run.output, HasSubstr(file + ":" + std::to_string(line) + ": Failure\nFailed\nmisused the channel"));
    // The error report, one line below, reads "Caught error: " followed by the described error, a
    // colon and the message.
    EXPECT_THAT(run.output, HasSubstr(file + ":" + std::to_string(line + 1) +
                                      ": Failure\nFailed\nCaught error: disk full: saving"));
    // The warning, two lines below, is printed as a warning and does not fail the test.
    EXPECT_THAT(run.output, HasSubstr(file + ":" + std::to_string(line + 2) + ": Warning\nonly a warning"));
  }
}

TEST(TestRun, KnownIssuesAreAbsorbedAndMissingOnesFail) {
  // Each child run gets the session variable, which is enough to make it a test run.
  const auto absorbed = runChild("KnownIssueAbsorbsReports", sessionVariable);
  // The child's output is shown when the status is wrong.
  EXPECT_EQ(absorbed.status, 0) << absorbed.output;
  EXPECT_THAT(absorbed.output, HasSubstr("[  PASSED  ] 1 test"));

  const auto overlapping = runChild("OverlappingKnownIssuesOfTasks", sessionVariable);
  EXPECT_EQ(overlapping.status, 0) << overlapping.output;
  EXPECT_THAT(overlapping.output, HasSubstr("[  PASSED  ] 1 test"));

  // A known issue that records nothing fails the test at the line of its withExpectedIssue call,
  // and the message names the issue. Here 17 is also the length of "expected at line ".
  const auto missing = runChild("KnownIssueThatNeverComesFails", sessionVariable);
  EXPECT_EQ(missing.status, 1) << missing.output;
  const auto at = missing.output.find("expected at line ");
  ASSERT_NE(at, std::string::npos) << missing.output;
  const int line = std::stoi(missing.output.substr(at + 17));
  EXPECT_THAT(missing.output,
              HasSubstr(std::string(std::filesystem::path(__FILE__).filename()) + ":" + std::to_string(line) +
                        ": Failure\nFailed\nKnown issue was not recorded: known"));
}

TEST(TestRun, HostApplicationWarningOnlyWhenAnApplicationRuns) {
  // The child prints one bracketed result per stage, and the parent compares each one.
  const auto run = runChild("HostApplicationWarningNamesTheApplication", sessionVariable);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test"));
  const std::string warned =
      "failed\n\n━━┉┅\nThis issue was emitted from tests running in a host application "
      "(com.pelk.issue-reporting.host).\n\nThis can lead to false positives, where failures could have emitted from "
      "live application code at launch time, and not from the current test.\n\nFor more information (and "
      "workarounds), see \"Testing gotchas\":\n\nREADME.md, section \"Testing gotchas\"";
  EXPECT_THAT(run.output, HasSubstr("plain binary: [failed]\n"));
  EXPECT_THAT(run.output, HasSubstr("application running: [" + warned + "]\n"));
  EXPECT_THAT(run.output, HasSubstr("application gone: [failed]\n"));
  // Once only: while the application ran.
  const auto first = run.output.find("This issue was emitted");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(run.output.find("This issue was emitted", first + 1), std::string::npos) << run.output;
}

TEST(TestRun, WithoutTheTestSupportLibraryEachCallSaysSoAndCarriesOn) {
  // Runs a separate build-tree program, not this binary, as a test run through the session
  // variable, but without the test-support library linked.
  pelk::fakes::ChildProcess child({"/bin/sh", "-c", "exec \"$0\" 2>&1", pelk::test::buildTreePath(PELK_WITHOUT_TEST_SUPPORT_PATH).string()},
                                  sessionVariable);
  std::string output;
  while (auto line = child.readLine()) output += *line + "\n";
  // Each call prints a notice and carries on, so the program ends with status 0 after printing
  // "done".
  EXPECT_EQ(child.wait(), 0) << output;
  const std::string fix = "\n\nTo fix this, add \"IssueReportingTestHooks\" as a dependency to your test target.\n";
  EXPECT_EQ(output,
            "/src/Probe/Main.cpp:10: A failure was recorded without linking the XCTest framework: misuse" + fix +
                "/src/Probe/Main.cpp:10: A failure was recorded without linking the XCTest framework" + fix +
                "Probe/Main:10: An issue was recorded without linking the Testing framework." + fix +
                "Probe/Main:10: An issue was recorded without linking the Testing framework." + fix +
                "Probe/Main:10: A known issue was recorded without linking the Testing framework." + fix +
                // withExpectedIssue: the expected-failure line once, then the body's error reported once.
                "/src/Probe/Main.cpp:10: An expected failure was recorded without linking the XCTest framework." + fix +
                "/src/Probe/Main.cpp:10: A failure was recorded without linking the XCTest framework: Caught error: "
                "disk full" +
                fix + "/src/Probe/Main.cpp:10: An expected failure was recorded without linking the XCTest framework." +
                fix + "done\n");
}
