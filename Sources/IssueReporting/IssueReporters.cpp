#include "Sources/IssueReporting/IssueReporters.h"

#include "Sources/IssueReporting/_DefaultReporter.h"

namespace pelk::issue_reporting {

const core::TaskLocal<std::shared_ptr<IssueReporters::Box>>& IssueReporters::local() {
  // Never destroyed: reports may come from pool threads while exit() runs destructors.
  static const auto* slot = new core::TaskLocal<std::shared_ptr<Box>>(
      Box::make(std::vector<IssueReporter>{IssueReporter(_DefaultReporter())}));
  return *slot;
}

std::vector<IssueReporter> IssueReporters::current() { return local().get()->value(); }

void IssueReporters::setCurrent(std::vector<IssueReporter> reporters) { local().get()->setValue(std::move(reporters)); }

}  // namespace pelk::issue_reporting
