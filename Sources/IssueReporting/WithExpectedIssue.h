#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Sources/IssueReporting/Isolation.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// Runs `body`, which is expected to cause an issue. Outside a test run, every report the body
// makes goes to the reporters as expected (expectIssue, expectError); a body that throws is an
// expected error; a body that reports nothing is itself reported ("Known issue was not recorded"),
// unless the issue is intermittent. In a test run the test framework decides (its known-issue
// entry points). Nothing the body throws leaves this call.
void withExpectedIssue(std::optional<std::string> message, bool isIntermittent, const std::function<void()>& body,
                       SourceLocation location = SourceLocation::current());

// The same around an asynchronous body, awaited on `isolation` (or where the caller is).
core::awaitable<void> withExpectedIssue(std::optional<std::string> message, bool isIntermittent,
                                        std::function<core::awaitable<void>()> body, Isolation isolation = std::nullopt,
                                        SourceLocation location = SourceLocation::current());

}  // namespace pelk::issue_reporting
