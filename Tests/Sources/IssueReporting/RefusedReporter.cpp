// Must not compile (see CMakeLists.txt), in either of its two forms.
#include "Sources/IssueReporting/IssueReporter.h"

namespace {

#if defined(PELK_REFUSED_REPORTER_WITHOUT_REPORT)
// Only expects issues: the two report fill-ins would call each other for ever.
struct Refused {
  void expectIssue(const pelk::issue_reporting::IssueMessage&, const pelk::issue_reporting::SourceLocation&) const {}
};
#else
// Expects issues through a non-const member, which the do-nothing fill-in would quietly replace.
struct Refused {
  void reportIssue(const pelk::issue_reporting::IssueMessage&, pelk::issue_reporting::IssueSeverity,
                   const pelk::issue_reporting::SourceLocation&) const {}
  void expectIssue(const pelk::issue_reporting::IssueMessage&, const pelk::issue_reporting::SourceLocation&) {}
};
#endif

}  // namespace

int main() {
  const pelk::issue_reporting::IssueReporter reporter(Refused{});
  reporter.reportIssue("never", pelk::issue_reporting::IssueSeverity::error, {});
}
