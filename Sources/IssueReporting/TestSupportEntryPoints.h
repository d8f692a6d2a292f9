#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Sources/IssueReporting/_Test.h"

// The contract between this library and a test-support library (the "IssueReportingTestHooks"
// of a test binary), which this library finds at run time by symbol name and never links.
//
// The test-support library includes this header and nothing else of this library: it is built
// apart (objects linked into the test binary) and reaches this library only through these types.
//
// Each symbol below names a function without arguments that returns an EntryPointValue: a tag
// for the shape of the function that does the work, and that function. The two sides are built
// by the same compiler from this one header, so the working functions use C++ types (owned
// strings, std::optional, std::function, awaitables) rather than a C ABI; `abi` guards against a
// test-support library built from another version of this header.
//
// A test-support library defines each symbol with an asm label, so its exact name survives:
//   EntryPointValue recordIssueEntry() __asm__(PELK_TEST_SUPPORT_RECORD_ISSUE);
// and exports it to the running program's global symbol scope (a shared library the test binary
// links, or a test binary linked with --export-dynamic).

#define PELK_TEST_SUPPORT_RECORD_ISSUE "$s25IssueReportingTestHooks07_recordA0ypyF"
#define PELK_TEST_SUPPORT_RECORD_ERROR "$s25IssueReportingTestHooks12_recordErrorypyF"
#define PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE "$s25IssueReportingTestHooks010_withKnownA0ypyF"
#define PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE_ASYNC_ISOLATED "$s25IssueReportingTestHooks010_withKnownA13AsyncIsolatedypyF"
#define PELK_TEST_SUPPORT_CURRENT_TEST "$s25IssueReportingTestHooks08_currentC0ypyF"
#define PELK_TEST_SUPPORT_XCT_FAIL "$s25IssueReportingTestHooks8_XCTFailypyF"
#define PELK_TEST_SUPPORT_XCT_EXPECT_FAILURE "$s25IssueReportingTestHooks17_XCTExpectFailureypyF"

namespace pelk::issue_reporting::test_support {

inline constexpr std::uint32_t abiVersion = 1;

// The shape of the working function an entry point yields.
enum class Shape : std::uint32_t {
  recordIssueWithSeverity = 1,
  recordIssue,  // without the severity
  recordError,
  withKnownIssue,
  withKnownIssueAsyncIsolated,
  currentTest,
  xctFail,
  xctExpectFailure,
};

using AnyFunction = void (*)();

struct EntryPointValue {
  std::uint32_t abi;
  Shape shape;
  AnyFunction function;  // one of the types below, as `shape` says
};

using EntryPoint = EntryPointValue (*)();

// Texts are owned; line and column pass as signed 64-bit numbers except where noted. The
// severity passes as its number (0 warning, 1 error).
using RecordIssueWithSeverity = void (*)(const std::optional<std::string>& message, std::int64_t severity,
                                         const std::string& fileID, const std::string& filePath, std::int64_t line,
                                         std::int64_t column);
using RecordIssue = void (*)(const std::optional<std::string>& message, const std::string& fileID,
                             const std::string& filePath, std::int64_t line, std::int64_t column);
using RecordError = void (*)(const std::exception_ptr& error, const std::optional<std::string>& message,
                             const std::string& fileID, const std::string& filePath, std::int64_t line,
                             std::int64_t column);
// Runs the body once; never throws.
using WithKnownIssue = void (*)(const std::optional<std::string>& message, bool isIntermittent,
                                const std::string& fileID, const std::string& filePath, std::int64_t line,
                                std::int64_t column, const std::function<void()>& body);
// Awaits the body once; never throws. The body already runs on the isolation (the executor it
// names, or the caller's), which is passed for the record. Arguments by value: they live in the
// coroutine's frame.
using WithKnownIssueAsyncIsolated = boost::asio::awaitable<void> (*)(
    std::optional<std::string> message, bool isIntermittent, std::optional<boost::asio::any_io_executor> isolation,
    std::string fileID, std::string filePath, std::int64_t line, std::int64_t column,
    std::function<boost::asio::awaitable<void>()> body);
using CurrentTest = std::optional<_Test> (*)();
// The line is unsigned here.
using XCTFail = void (*)(const std::string& message, std::string_view file, std::uint64_t line);
// Runs the failing block (which here never throws) as the framework sees fit.
using XCTExpectFailure = void (*)(const std::optional<std::string>& failureReason, std::optional<bool> enabled,
                                  std::optional<bool> strict, const std::function<void()>& failingBlock);

}  // namespace pelk::issue_reporting::test_support
