// The test-support library of our test binaries: the seven entry points that the issue-reporting
// library looks up by name during a test run, answered by GoogleTest. A report becomes a failure
// of the running test at the reported file and line; a known issue is a body whose failures are
// caught (a known issue that records none fails the test, unless it is intermittent); the current
// test is GoogleTest's running test, named "Suite.Test".
//
// Linked into each test binary as its own objects: GoogleTest is the binary's, so both see the one
// running test.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "Sources/IssueReporting/TestSupportEntryPoints.h"

namespace {

using namespace pelk::issue_reporting::test_support;

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& standard) {
    return standard.what();
  } catch (...) {
    return "A thrown value that is not a std::exception";
  }
}

std::string withMessage(std::string text, const std::optional<std::string>& message) {
  if (message) text += ": " + *message;
  return text;
}

int lineNumber(std::int64_t line) { return static_cast<int>(line); }

std::size_t failures(const testing::TestPartResultArray& results) {
  std::size_t count = 0;
  for (int index = 0; index < results.size(); ++index) count += results.GetTestPartResult(index).failed() ? 1 : 0;
  return count;
}

void recordIssue(const std::optional<std::string>& message, std::int64_t severity, const std::string&,
                 const std::string& filePath, std::int64_t line, std::int64_t) {
  // GoogleTest has no warnings: a warning is shown and fails nothing.
  if (severity == 0) {
    std::printf("%s:%lld: Warning\n%s\n", filePath.c_str(), static_cast<long long>(line), message.value_or("").c_str());
    return;
  }
  ADD_FAILURE_AT(filePath.c_str(), lineNumber(line)) << message.value_or("Issue recorded");
}

void recordError(const std::exception_ptr& error, const std::optional<std::string>& message, const std::string&,
                 const std::string& filePath, std::int64_t line, std::int64_t) {
  ADD_FAILURE_AT(filePath.c_str(), lineNumber(line)) << withMessage("Caught error: " + describe(error), message);
}

void notRecorded(const std::optional<std::string>& message, const std::string& filePath, std::int64_t line) {
  ADD_FAILURE_AT(filePath.c_str(), lineNumber(line)) << withMessage("Known issue was not recorded", message);
}

void withKnownIssue(const std::optional<std::string>& message, bool isIntermittent, const std::string&,
                    const std::string& filePath, std::int64_t line, std::int64_t, const std::function<void()>& body) {
  testing::TestPartResultArray results;
  bool threw = false;
  {
    const testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    try {
      body();
    } catch (...) {
      threw = true;
    }
  }
  if (!threw && failures(results) == 0 && !isIntermittent) notRecorded(message, filePath, line);
}

// The known-issue scopes of tasks. GoogleTest's scoped reporters form a stack (each puts back the
// one it replaced when it ends), but tasks open and close their scopes in any order: a scope that
// closed early would put back the default reporter under a scope still open, and the last to close
// would put back a reporter that no longer exists. So one interception, on all threads, serves
// every open scope: made when the first opens, ended when the last closes. A failure caught while
// several scopes are open counts for each of them: nothing says which task it came from.
class OpenKnownIssues {
 public:
  static OpenKnownIssues& shared() {
    static auto* scopes = new OpenKnownIssues();  // never destroyed: tasks may outlive main()
    return *scopes;
  }

  // Opens a scope; the value is what close() needs.
  std::size_t open() {
    const std::lock_guard lock(mutex_);
    if (open_++ == 0) {
      intercept_.emplace(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &caught_);
    }
    return failures(caught_);
  }

  // Closes the scope that open() returned `caughtBefore` for: the failures caught while it was open.
  std::size_t close(std::size_t caughtBefore) {
    const std::lock_guard lock(mutex_);
    const std::size_t caught = failures(caught_) - caughtBefore;
    if (--open_ == 0) intercept_.reset();
    return caught;
  }

 private:
  std::mutex mutex_;
  std::size_t open_ = 0;
  testing::TestPartResultArray caught_;  // only grows, so counts taken at open stay comparable
  std::optional<testing::ScopedFakeTestPartResultReporter> intercept_;
};

boost::asio::awaitable<void> withKnownIssueAsyncIsolated(std::optional<std::string> message, bool isIntermittent,
                                                         std::optional<boost::asio::any_io_executor>, std::string,
                                                         std::string filePath, std::int64_t line, std::int64_t,
                                                         std::function<boost::asio::awaitable<void>()> body) {
  bool threw = false;
  // All threads: the body may resume on another one.
  const std::size_t opened = OpenKnownIssues::shared().open();
  try {
    auto run = body();
    co_await std::move(run);
  } catch (...) {
    threw = true;
  }
  const std::size_t caught = OpenKnownIssues::shared().close(opened);
  if (!threw && caught == 0 && !isIntermittent) notRecorded(message, filePath, line);
}

std::optional<pelk::issue_reporting::_Test> currentTest() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return std::nullopt;
  return pelk::issue_reporting::_Test{std::string(info->test_suite_name()) + "." + info->name(), {}};
}

void xctFail(const std::string& message, std::string_view file, std::uint64_t line) {
  const std::string path(file);
  ADD_FAILURE_AT(path.c_str(), static_cast<int>(line)) << message;
}

void xctExpectFailure(const std::optional<std::string>& failureReason, std::optional<bool> enabled,
                      std::optional<bool> strict, const std::function<void()>& failingBlock) {
  if (enabled == false) {
    failingBlock();
    return;
  }
  testing::TestPartResultArray results;
  {
    const testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    failingBlock();
  }
  if (strict.value_or(true) && failures(results) == 0) {
    ADD_FAILURE() << withMessage("Expected failure was not recorded", failureReason);
  }
}

template <class Function>
EntryPointValue entry(Shape shape, Function function) {
  return {abiVersion, shape, reinterpret_cast<AnyFunction>(function)};
}

}  // namespace

// The entry points, under the names the issue-reporting library looks up.
EntryPointValue recordIssueEntry() __asm__(PELK_TEST_SUPPORT_RECORD_ISSUE);
EntryPointValue recordErrorEntry() __asm__(PELK_TEST_SUPPORT_RECORD_ERROR);
EntryPointValue withKnownIssueEntry() __asm__(PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE);
EntryPointValue withKnownIssueAsyncIsolatedEntry() __asm__(PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE_ASYNC_ISOLATED);
EntryPointValue currentTestEntry() __asm__(PELK_TEST_SUPPORT_CURRENT_TEST);
EntryPointValue xctFailEntry() __asm__(PELK_TEST_SUPPORT_XCT_FAIL);
EntryPointValue xctExpectFailureEntry() __asm__(PELK_TEST_SUPPORT_XCT_EXPECT_FAILURE);

EntryPointValue recordIssueEntry() {
  return entry(Shape::recordIssueWithSeverity, static_cast<RecordIssueWithSeverity>(recordIssue));
}
EntryPointValue recordErrorEntry() { return entry(Shape::recordError, static_cast<RecordError>(recordError)); }
EntryPointValue withKnownIssueEntry() {
  return entry(Shape::withKnownIssue, static_cast<WithKnownIssue>(withKnownIssue));
}
EntryPointValue withKnownIssueAsyncIsolatedEntry() {
  return entry(Shape::withKnownIssueAsyncIsolated,
               static_cast<WithKnownIssueAsyncIsolated>(withKnownIssueAsyncIsolated));
}
EntryPointValue currentTestEntry() { return entry(Shape::currentTest, static_cast<CurrentTest>(currentTest)); }
EntryPointValue xctFailEntry() { return entry(Shape::xctFail, static_cast<XCTFail>(xctFail)); }
EntryPointValue xctExpectFailureEntry() {
  return entry(Shape::xctExpectFailure, static_cast<XCTExpectFailure>(xctExpectFailure));
}
