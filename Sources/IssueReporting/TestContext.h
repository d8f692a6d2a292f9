#pragma once

#include <any>
#include <optional>
#include <vector>

#include "Sources/ConcurrencyExtras/AnyHashableSendable.h"

namespace pelk::issue_reporting {

// Which test framework runs the current test: the Testing framework (with the test, when it is
// known) or XCTest. Here "the Testing framework" is whatever answers the test-support library's
// current-test entry point, and "XCTest" is a test run without one.
//
// Thread-safety: a plain value.
class TestContext {
 public:
  struct Test {
    struct ID {
      concurrency_extras::AnyHashableSendable rawValue;
      friend bool operator==(const ID&, const ID&) = default;
    };
    ID id;
    std::vector<std::any> traits;
  };
  struct Testing {
    Test test;
  };

  enum class Kind { swiftTesting, xcTest };

  static TestContext swiftTesting(std::optional<Testing> testing = std::nullopt) {
    return TestContext(Kind::swiftTesting, std::move(testing));
  }
  static TestContext xcTest() { return TestContext(Kind::xcTest, std::nullopt); }

  Kind kind() const noexcept { return kind_; }
  const std::optional<Testing>& testing() const noexcept { return testing_; }

  // Outside a test run, none; otherwise the Testing framework's current test, or XCTest when the
  // test-support library names none (or is missing). Asked anew on every call.
  static std::optional<TestContext> current();

  // XCTest equals only XCTest. A Testing context without a test matches every Testing context;
  // two with tests are equal when the tests' ids are (their traits are not compared).
  friend bool operator==(const TestContext& a, const TestContext& b);

 private:
  TestContext(Kind kind, std::optional<Testing> testing) : kind_(kind), testing_(std::move(testing)) {}

  Kind kind_;
  std::optional<Testing> testing_;
};

}  // namespace pelk::issue_reporting
