#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Sources/IssueReporting/Isolation.h"
#include "Sources/IssueReporting/IssueReporter.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/ReportIssue.h"

namespace pelk::issue_reporting {

namespace detail {
template <class T>
struct ErrorReportingResult {
  using type = std::optional<T>;
};
// A body that may give nothing gives its own optional, not one nested in another.
template <class T>
struct ErrorReportingResult<std::optional<T>> {
  using type = std::optional<T>;
};
// A body that gives nothing: whether it returned.
template <>
struct ErrorReportingResult<void> {
  using type = bool;
};
template <class T>
using ErrorReportingResultOf = typename ErrorReportingResult<T>::type;

template <class R, class F>
ErrorReportingResultOf<R> runReportingErrors(F& body, const IssueMessage& message, const SourceLocation& location) {
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      return true;
    } else {
      return body();
    }
  } catch (const core::CancellationError&) {
  } catch (...) {
    reportIssue(std::current_exception(), message, location);
  }
  return {};
}
}  // namespace detail

// Runs `body` and gives its result; when it throws, reports the error (with `message` and the
// caller's location) and gives nothing. A cancellation is not an error here: it gives nothing
// and reports nothing. Nothing the body throws leaves this call. With `to`, the body and the
// report see those reporters as IssueReporters::current(). A body giving nothing (void) gives
// whether it returned.
template <detail::SyncOperation F>
auto withErrorReporting(IssueMessage message, F body, std::optional<std::vector<IssueReporter>> to = std::nullopt,
                        SourceLocation location = SourceLocation::current())
    -> detail::ErrorReportingResultOf<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (to) {
    return withIssueReporters(std::move(*to), [&] { return detail::runReportingErrors<R>(body, message, location); });
  }
  return detail::runReportingErrors<R>(body, message, location);
}

// The same around an asynchronous body, awaited on `isolation` (or where the caller is).
template <detail::AsyncOperation F>
auto withErrorReporting(IssueMessage message, F body, std::optional<std::vector<IssueReporter>> to = std::nullopt,
                        Isolation isolation = std::nullopt, SourceLocation location = SourceLocation::current())
    -> core::awaitable<detail::ErrorReportingResultOf<detail::AsyncResult<F>>> {
  using R = detail::AsyncResult<F>;
  using Result = detail::ErrorReportingResultOf<R>;
  auto run = [body = std::move(body), message, location,
              isolation = std::move(isolation)]() mutable -> core::awaitable<Result> {
    std::exception_ptr error;
    try {
      auto awaited = detail::runIsolated(std::move(isolation), std::move(body));
      if constexpr (std::is_void_v<R>) {
        co_await std::move(awaited);
        co_return true;
      } else {
        co_return co_await std::move(awaited);
      }
    } catch (const core::CancellationError&) {
      co_return Result{};
    } catch (...) {
      error = std::current_exception();
    }
    reportIssue(error, message, location);
    co_return Result{};
  };
  if (to) {
    auto scoped = withIssueReporters(std::move(*to), std::move(run));
    co_return co_await std::move(scoped);
  }
  co_return co_await run();
}

}  // namespace pelk::issue_reporting
