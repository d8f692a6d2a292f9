// The main of every GoogleTest binary (see pelk_add_test): GoogleTest's own, in a process that the
// issue-reporting library takes for a test run. There a misuse report (reportIssue) that no
// withExpectedIssue expects fails the running test, through the IssueReportingTestHooks library
// that the binary links, where elsewhere it would be only a line in the log; and an expected issue
// that never comes fails it too.
//
// The library decides once, on its first question, from the markers of the test runners it knows
// (Sources/IssueReporting/IsTesting.h). One of them is set for that question and taken away again,
// so that the programs the tests start (the application, the fakes, helper programs) inherit
// nothing and decide for themselves; a test binary started as a child of a test marks itself here,
// unless PELK_OUTSIDE_TEST_RUN is set: a test checks so, in a child of its own, what a library
// does in a program.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/Core/OpenSSLLifetime.h"
#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/TestSupportEntryPoints.h"
#include "Tests/Support/HangGuard.h"

namespace {

constexpr const char* marker = "XCTestSessionIdentifier";

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "test main: %s\n", why);
  std::abort();
}

void becomeATestRun() {
  // Set already (inherited from whoever started this process): the decision is the same, and the
  // variable is not ours to take away.
  const bool inherited = std::getenv(marker) != nullptr;
  if (!inherited) ::setenv(marker, "", 0);
  const bool testing = pelk::issue_reporting::isTesting();
  if (!inherited) ::unsetenv(marker);
  // Something asked before main (a static initialiser): its answer stands, and reports would be
  // log lines again.
  if (!testing) stop("the issue-reporting library had decided before main that this is no test run");
  // Without the hooks in the program's global scope, every report would be a line on standard
  // error saying so.
  if (::dlsym(RTLD_DEFAULT, PELK_TEST_SUPPORT_RECORD_ISSUE) == nullptr) {
    stop("the IssueReportingTestHooks library is not loaded: reports could not reach GoogleTest");
  }
}

// Names the test that has run for longer than any test should, and stops the process: ctest's
// time-out would end the whole binary later and say only that it timed out, not which test hung.
class HungTestWatch final : public testing::EmptyTestEventListener {
 public:
  static constexpr std::chrono::seconds bound{300};

  void OnTestStart(const testing::TestInfo& test) override {
    guard_.emplace("test main: " + std::string(test.test_suite_name()) + "." + test.name() + " has run for " +
                       std::to_string(bound.count()) + " s; stopping",
                   bound);
  }
  void OnTestEnd(const testing::TestInfo&) override { guard_.reset(); }

 private:
  std::optional<pelk::test::HangGuard> guard_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("PELK_OUTSIDE_TEST_RUN") == nullptr) becomeATestRun();
  // The tests' own TLS servers may be the first to use OpenSSL, and their threads, like the I/O
  // thread, still run at exit.
  pelk::core::keepOpenSSLUntilExit();
  testing::InitGoogleMock(&argc, argv);
  // GoogleTest owns the listener.
  testing::UnitTest::GetInstance()->listeners().Append(new HungTestWatch);
  return RUN_ALL_TESTS();
}
