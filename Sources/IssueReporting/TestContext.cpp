/*
 * Asks the test-support library for the running test on every call, and compares contexts by kind,
 * then by test id.
 */
#include "Sources/IssueReporting/TestContext.h"

#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/TestSupport.h"

namespace pelk::issue_reporting {

std::optional<TestContext> TestContext::current() {
  if (!isTesting()) return std::nullopt;
  if (auto test = _currentTest()) {
    // The id and traits are moved out of the returned _Test into the context.
    return swiftTesting(Testing{Test{Test::ID{std::move(test->id)}, std::move(test->traits)}});
  }
  return xcTest();
}

bool operator==(const TestContext& a, const TestContext& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == TestContext::Kind::xcTest) return true;
  if (!a.testing_ || !b.testing_) return true;
  return a.testing_->test.id == b.testing_->test.id;
}

}  // namespace pelk::issue_reporting
