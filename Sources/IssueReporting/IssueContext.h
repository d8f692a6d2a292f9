#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/Core/TaskLocal.h"
#include "Sources/IssueReporting/Isolation.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// A source location that replaces the caller's in every report made inside withIssueContext:
// helpers that report on behalf of their caller point the report at the caller's code.
struct IssueContext {
  std::string_view fileID;
  std::string_view filePath;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  IssueContext() = default;
  IssueContext(std::string_view fileID, std::string_view filePath, std::uint64_t line, std::uint64_t column)
      : fileID(fileID), filePath(filePath), line(line), column(column) {}
  explicit IssueContext(const SourceLocation& location)
      : IssueContext(location.fileID, location.filePath, location.line, location.column) {}

  SourceLocation location() const { return {fileID, filePath, line, column}; }

  // The context of the innermost withIssueContext around this task, or none.
  static std::optional<IssueContext> current() { return local().get(); }
  static const core::TaskLocal<std::optional<IssueContext>>& local();

  // `location`, or the current context's location when there is one.
  static SourceLocation resolve(const SourceLocation& location) {
    const auto context = current();
    return context ? context->location() : location;
  }
};

// Runs `operation` with `context` as IssueContext::current() (for it and the tasks it starts) and
// returns its result or passes on its error; the previous context comes back afterwards.
template <detail::SyncOperation F>
decltype(auto) withIssueContext(IssueContext context, F&& operation) {
  return IssueContext::local().withValue(std::optional<IssueContext>(context), std::forward<F>(operation));
}

// The same around an asynchronous operation, awaited on `isolation` (or where the caller is).
template <detail::AsyncOperation F>
auto withIssueContext(IssueContext context, F operation, Isolation isolation = std::nullopt)
    -> std::invoke_result_t<F&> {
  auto scoped = [operation = std::move(operation), isolation = std::move(isolation)]() mutable {
    return detail::runIsolated(std::move(isolation), std::move(operation));
  };
  // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
  auto bound = IssueContext::local().withValue(std::optional<IssueContext>(context), std::move(scoped));
  co_return co_await std::move(bound);
}

}  // namespace pelk::issue_reporting
