#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Asio.h"
#include "Sources/IssueReporting/Isolation.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"
#include "Sources/IssueReporting/_Test.h"

namespace pelk::issue_reporting {

// The test framework as this library reaches it: each operation looks its entry point up in the
// running program (TestSupportEntryPoints.h) on every call, so a library loaded later is found
// by later calls, and calls what it finds. When the entry point is missing, each writes one line
// to standard error saying so (except _currentTest, which answers none) and carries on as noted.
//
// Thread-safety: any thread; nothing is kept between calls.

// A test issue. Missing: the issue is lost.
void _recordIssue(const std::optional<std::string>& message, IssueSeverity severity, const SourceLocation& location);
// A test issue for a thrown error. Missing: the issue is lost.
void _recordError(const std::exception_ptr& error, const std::optional<std::string>& message,
                  const SourceLocation& location);
// Runs `body` as a known issue. Missing: runs it once and drops what it throws.
void _withKnownIssue(const std::optional<std::string>& message, bool isIntermittent, const SourceLocation& location,
                     const std::function<void()>& body);
// Awaits `body` on `isolation` as a known issue. Missing: awaits it there and drops what it throws.
core::awaitable<void> _withKnownIssueAsyncIsolated(std::optional<std::string> message, bool isIntermittent,
                                                   Isolation isolation, SourceLocation location,
                                                   std::function<core::awaitable<void>()> body);
// The running test. Missing: none.
std::optional<_Test> _currentTest();
// A test failure. Missing: the failure is lost.
void _XCTFail(const std::string& message, std::string_view file, std::uint64_t line);
// Runs `failingBlock` as an expected failure and passes on what it throws. Missing: runs it
// once; what it throws passes to the caller.
void _XCTExpectFailure(const std::optional<std::string>& failureReason, std::optional<bool> enabled,
                       std::optional<bool> strict, std::string_view file, std::uint64_t line,
                       const std::function<void()>& failingBlock);

}  // namespace pelk::issue_reporting
