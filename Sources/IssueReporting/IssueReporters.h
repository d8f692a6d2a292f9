#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Platform/Core/TaskLocal.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/IssueReporting/Isolation.h"
#include "Sources/IssueReporting/IssueReporter.h"

namespace pelk::issue_reporting {

// The reporters that reports go to, in order, scoped to the task. Every task sees the list of the
// innermost withIssueReporters around it; outside any, the process-wide list, which starts as
// one _DefaultReporter (made on first use and kept for the life of the process).
//
// Thread-safety: every member may be called from any thread or task. A list is read and written
// under its box's recursive lock and handed out as a copy, so a reporter may report or change the
// list while a report runs; the change affects the next read, not the list being walked.
class IssueReporters {
 public:
  using Box = concurrency_extras::LockIsolated<std::vector<IssueReporter>>;

  IssueReporters() = delete;

  // A copy of the current list.
  static std::vector<IssueReporter> current();
  // Replaces the list of the innermost scope (outside any scope, the whole process's).
  static void setCurrent(std::vector<IssueReporter> reporters);
  // A read, the change on the copy, then a write: the two are locked separately, not as one.
  template <class Change>
  static void changeCurrent(Change&& change) {
    auto reporters = current();
    std::forward<Change>(change)(reporters);
    setCurrent(std::move(reporters));
  }

  // The task-local slot holding the current box.
  static const core::TaskLocal<std::shared_ptr<Box>>& local();
};

// Runs `operation` with `reporters` as IssueReporters::current() (in a new box of its own), for
// it and every task it starts; the previous list comes back afterwards, also when it throws.
template <detail::SyncOperation F>
decltype(auto) withIssueReporters(std::vector<IssueReporter> reporters, F&& operation) {
  auto box = IssueReporters::Box::make(std::move(reporters));
  return IssueReporters::local().withValue(std::move(box), std::forward<F>(operation));
}

// The same around an asynchronous operation, awaited on `isolation` (or where the caller is).
template <detail::AsyncOperation F>
auto withIssueReporters(std::vector<IssueReporter> reporters, F operation, Isolation isolation = std::nullopt)
    -> std::invoke_result_t<F&> {
  auto box = IssueReporters::Box::make(std::move(reporters));
  auto scoped = [operation = std::move(operation), isolation = std::move(isolation)]() mutable {
    return detail::runIsolated(std::move(isolation), std::move(operation));
  };
  // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
  auto bound = IssueReporters::local().withValue(std::move(box), std::move(scoped));
  co_return co_await std::move(bound);
}

}  // namespace pelk::issue_reporting
