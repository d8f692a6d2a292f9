/*
 * Runs a body that should cause an issue and settles that expectation. Outside a test run the body
 * runs with a fresh FailureObserver as the local one, and settle then passes a thrown error to the
 * current reporters as expected, or reports that no issue came. In a test run the body goes to the
 * framework's known-issue entry points: _withKnownIssue, or _XCTExpectFailure for the XCTest kind,
 * whose asynchronous form only reports an error and runs the body.
 */
#include "Sources/IssueReporting/WithExpectedIssue.h"

#include <exception>
#include <memory>

#include "Sources/IssueReporting/FailureObserver.h"
#include "Sources/IssueReporting/HostApplicationWarning.h"
#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/IssueContext.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/TestContext.h"
#include "Sources/IssueReporting/TestSupport.h"

namespace pelk::issue_reporting {

namespace {

IssueMessage toMessage(const std::optional<std::string>& message) {
  if (message) return IssueMessage(*message);
  return IssueMessage();
}

// What follows the body outside a test run: an expected error, or the report of an issue that
// never came.
void settle(const std::exception_ptr& thrown, FailureObserver& observer, const std::optional<std::string>& message,
            bool isIntermittent, const SourceLocation& location) {
  // Resolved once and shared by every reporter, so they all see the same location.
  const SourceLocation resolved = IssueContext::resolve(location);
  if (thrown) {
    for (const auto& reporter : IssueReporters::current()) reporter.expectError(thrown, toMessage(message), resolved);
    return;
  }
  // Read through withLock, so the read is synchronized with updates made under the same lock.
  const auto count = observer.withLock([](std::int64_t& value) { return value; });
  if (count != 0 || isIntermittent) return;
  // With message "timeout" the report reads "Known issue was not recorded: timeout".
  std::string text = "Known issue was not recorded";
  if (message) text += ": " + *message;
  for (const auto& reporter : IssueReporters::current()) reporter.reportIssue(IssueMessage(text), resolved);
}

bool usesXCTest() {
  const auto context = TestContext::current();
  // A missing test context counts as the XCTest kind, so such runs take the _XCTExpectFailure
  // path.
  return !context || context->kind() == TestContext::Kind::xcTest;
}

}  // namespace

void withExpectedIssue(std::optional<std::string> message, bool isIntermittent, const std::function<void()>& body,
                       SourceLocation location) {
  if (!isTesting()) {
    // Each call gets a new observer starting at 0, so counts from earlier or enclosing calls never
    // reach this call's settle.
    auto observer = std::make_shared<FailureObserver>(0);
    FailureObserver::local().withValue(observer, [&] {
      std::exception_ptr thrown;
      try {
        body();
      } catch (...) {
        thrown = std::current_exception();
      }
      settle(thrown, *observer, message, isIntermittent, location);
    });
    return;
  }
  if (!usesXCTest()) {
    _withKnownIssue(message, isIntermittent, location, body);
    return;
  }
  const auto reason = message ? std::optional<std::string>(withAppHostWarning(*message)) : std::nullopt;
  _XCTExpectFailure(reason, std::nullopt, !isIntermittent, location.filePath, location.line, [&] {
    try {
      body();
    } catch (...) {
      // An error thrown by the body is reported inside the expected-failure scope and does not
      // propagate out of the call.
      reportIssue(std::current_exception(), IssueMessage(), location);
    }
  });
}

core::awaitable<void> withExpectedIssue(std::optional<std::string> message, bool isIntermittent,
                                        std::function<core::awaitable<void>()> body, Isolation isolation,
                                        SourceLocation location) {
  if (!isTesting()) {
    auto observer = std::make_shared<FailureObserver>(0);
    auto observed = [&]() -> core::awaitable<void> {
      std::exception_ptr thrown;
      try {
        auto run = detail::runIsolated(std::move(isolation), std::move(body));
        co_await std::move(run);
      } catch (...) {
        thrown = std::current_exception();
      }
      settle(thrown, *observer, message, isIntermittent, location);
    };
    // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
    auto scoped = FailureObserver::local().withValue(observer, observed);
    co_await std::move(scoped);
    co_return;
  }
  if (!usesXCTest()) {
    auto run = _withKnownIssueAsyncIsolated(std::move(message), isIntermittent, std::move(isolation), location,
                                            std::move(body));
    co_await std::move(run);
    co_return;
  }
  // This path reports an error issue first, then still runs the body and discards whatever it
  // throws, so nothing the body throws leaves the call.
  reportIssue(
      "Asynchronously expecting failures is unavailable in XCTest.\n\n"
      "Omit this test from your XCTest suite, or move it to the Testing framework.",
      IssueSeverity::error, location);
  try {
    auto run = detail::runIsolated(std::move(isolation), std::move(body));
    co_await std::move(run);
  } catch (...) {
  }
}

}  // namespace pelk::issue_reporting
