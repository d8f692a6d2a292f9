#include "Sources/TestOverlay/CurrentTestCase.h"

namespace pelk::test_overlay {

// The framework keeps its running test case with a misuse observer ("XCTestMisuseObserver")
// among the observers of its class "XCTestObservationCenter"; reaching it takes a class lookup by
// name in an Objective-C runtime, which this platform lacks, so there is never a test case to
// give. GoogleTest's running test is reached through IssueReporting's _currentTest instead.
std::any currentTestCase() { return {}; }

}  // namespace pelk::test_overlay
