/*
 * Provides the task-local slot behind IssueContext::current(), built once on first use for the
 * whole process.
 */
#include "Sources/IssueReporting/IssueContext.h"

namespace pelk::issue_reporting {

const core::TaskLocal<std::optional<IssueContext>>& IssueContext::local() {
  static const auto* slot = new core::TaskLocal<std::optional<IssueContext>>();  // never destroyed
  return *slot;
}

}  // namespace pelk::issue_reporting
