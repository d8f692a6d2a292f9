/*
 * Provides the task-local slot behind FailureObserver::current(), built once on first use and kept
 * for the whole process.
 */
#include "Sources/IssueReporting/FailureObserver.h"

namespace pelk::issue_reporting {

const core::TaskLocal<std::shared_ptr<FailureObserver>>& FailureObserver::local() {
  static const auto* slot = new core::TaskLocal<std::shared_ptr<FailureObserver>>();  // never destroyed
  return *slot;
}

}  // namespace pelk::issue_reporting
