#pragma once

#include "Sources/IssueReporting/IsTesting.h"

namespace pelk::test_overlay {

// Whether this process is a test run: IssueReporting's answer, decided once per process.
//
// Thread-safety: any thread.
inline bool isTesting() { return issue_reporting::isTesting(); }

}  // namespace pelk::test_overlay
