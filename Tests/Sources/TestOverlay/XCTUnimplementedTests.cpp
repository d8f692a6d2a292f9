/*
 * Checks the deprecated XCTUnimplemented shims. The generating forms report an error at column 0
 * and then return a generated placeholder, while forms given a placeholder or made to throw keep
 * the caller's column and their own behaviour. A result type with no placeholder stops the process
 * with advice. Each expected message is built from definedAt and from the arguments the closure
 * was invoked with.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sources/IssueReporting/UnimplementedFailure.h"
#include "Sources/TestOverlay/XCTUnimplemented.h"
#include "Tests/Sources/TestOverlay/ReportRecorder.h"
#include "Tests/Support/RunMain.h"

// The shims are deprecated for callers; these tests call them on purpose.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace pelk::test_overlay;
using pelk::core::awaitable;
using pelk::issue_reporting::IssueSeverity;
using pelk::issue_reporting::UnimplementedFailure;
using pelk::test::reportsOf;
using pelk::test::runMain;
using testing::EndsWith;
using testing::StartsWith;

namespace {

struct Opaque {
  explicit Opaque(std::string) {}
};

// Builds the "Defined in" part of a message for the given line. 'TestBody' names the test body in
// which the closures are made.
std::string definedAt(std::uint64_t line) {
  return " …\n\n  Defined in 'TestBody' at:\n    TestOverlay/XCTUnimplementedTests:" + std::to_string(line);
}

}  // namespace

// The generating forms report as IssueReporting's unimplemented closures do, but at column 0, and
// then answer with a generated placeholder.
TEST(XCTUnimplemented, GeneratingFormsReportAtColumnZeroThenGenerate) {
  // The three closures are made on consecutive lines, so report i is expected at line + i.
  const std::uint64_t line = __LINE__ + 1;
  std::function<int(std::string)> fetch = XCTUnimplemented<int>("fetch");
  std::function<void()> notify = XCTUnimplemented<void>();
  auto load = XCTUnimplementedAsync<std::optional<std::string>>("load");
  // Calling a generating closure reports and still returns a value, so the calls below run to the
  // end.
  const auto reports = reportsOf([&] {
    EXPECT_EQ(fetch("id"), 0);
    notify();
    runMain([&]() -> awaitable<void> {
      auto loading = load(3, true);
      const auto loaded = co_await std::move(loading);
      EXPECT_EQ(loaded, std::nullopt);
    });
  });
  // A single string argument appears quoted, no arguments appear as "()", and several appear as a
  // tuple such as "(3, true)".
  const std::vector<std::string> messages = {
      "Unimplemented: fetch" + definedAt(line) + "\n\n  Invoked with:\n    \"id\"",
      "Unimplemented" + definedAt(line + 1) + "\n\n  Invoked with:\n    ()",
      "Unimplemented: load" + definedAt(line + 2) + "\n\n  Invoked with:\n    (3, true)",
  };
  ASSERT_EQ(reports.size(), messages.size());
  for (std::size_t index = 0; index < reports.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(reports[index].requirement, "reportIssue");
    EXPECT_EQ(reports[index].severity, IssueSeverity::error);
    EXPECT_EQ(reports[index].message, messages[index]);
    EXPECT_EQ(reports[index].fileID, "TestOverlay/XCTUnimplementedTests");
    EXPECT_EQ(reports[index].line, line + index);
    EXPECT_EQ(reports[index].column, 0u);
  }
}

TEST(XCTUnimplemented, FormsThatForwardKeepTheirOwnBehaviour) {
  const std::uint64_t line = __LINE__ + 1;
  // The given closure supplies the result 7, and the report still happens.
  auto withPlaceholder = XCTUnimplemented("count", [] { return 7; });
  auto throwing = XCTUnimplementedThrowing<int>("save");
  auto asyncThrowing = XCTUnimplementedAsyncThrowing<int>("sync");
  std::vector<std::string> thrown;
  const auto reports = reportsOf([&] {
    EXPECT_EQ(withPlaceholder(), 7);
    try {
      throwing(1);
    } catch (const UnimplementedFailure& failure) {
      thrown.push_back(failure.description);
    }
    runMain([&]() -> awaitable<void> {
      try {
        auto syncing = asyncThrowing();
        co_await std::move(syncing);
      } catch (const UnimplementedFailure& failure) {
        thrown.push_back(failure.description);
      }
    });
  });
  EXPECT_EQ(thrown, (std::vector<std::string>{"save", "sync"}));
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_THAT(*reports[0].message, StartsWith("Unimplemented: count" + definedAt(line)));
  // Unlike the generating forms, this one keeps the caller's column.
  EXPECT_NE(reports[0].column, 0u) << "the caller's column";
  EXPECT_THAT(*reports[1].message, StartsWith("Unimplemented: save" + definedAt(line + 1)));
  // The description-only asynchronous throwing form names a fixed place of its own.
  EXPECT_EQ(*reports[2].message,
            "Unimplemented: sync …\n\n  Defined in 'XCTUnimplemented(_:)' at:\n    TestOverlay/Deprecations:559"
            "\n\n  Invoked with:\n    ()");
  // This form reports at its own fixed file identifier, line and column, not at the caller's.
  EXPECT_EQ(reports[2].fileID, "TestOverlay/Deprecations");
  EXPECT_EQ(reports[2].line, 559u);
  EXPECT_EQ(reports[2].column, 16u);
  EXPECT_THAT(reports[2].filePath, EndsWith("Sources/TestOverlay/XCTUnimplemented.cpp"));
}

TEST(XCTUnimplementedDeathTest, AResultWithoutPlaceholderStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This is a regex fragment for the advice that closes every fatal message, with its parenthesis
  // and period escaped.
  const std::string advice = "\\)\n\nTo suppress this crash, provide an explicit \"placeholder\"\\.";
  const std::uint64_t line = __LINE__ + 1;
  auto named = XCTUnimplemented<Opaque>("make \"opaque\"");
  auto unnamed = XCTUnimplemented<Opaque>();
  auto asynchronous = XCTUnimplementedAsync<Opaque>("later");
  const std::string at = "XCTUnimplementedTests\\.cpp:";
  // The description's quotes come out escaped as \" in the output, which the regex matches with
  // doubled backslashes.
  EXPECT_DEATH(named(), at + std::to_string(line) + ": Fatal error: unimplemented\\(\"make \\\\\"opaque\\\\\"\"" + advice);
  EXPECT_DEATH(unnamed(), at + std::to_string(line + 1) + ": Fatal error: unimplemented\\(" + advice);
  // The returned awaitable is never awaited, so the process must stop during the call itself.
  EXPECT_DEATH(static_cast<void>(asynchronous()), "unimplemented\\(\"later\"" + advice);
}
