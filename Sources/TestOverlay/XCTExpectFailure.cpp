#include "Sources/TestOverlay/XCTExpectFailure.h"

#include "Sources/TestOverlay/RunningProgram.h"

namespace pelk::test_overlay {

namespace detail {

// The framework's functions take an options object, an instance of its class
// "XCTExpectedFailureOptions" (made with "alloc" and "init", or "nonStrictOptions" when not
// strict, the matcher set under "issueMatcher"), and report issues as objects of its own. Classes
// are looked up by name in an Objective-C runtime, which this platform lacks, so the options can
// never be made and every call takes the plain path. The function is still looked up, as it would
// be where the framework exists, and the loader's error state is cleared the same way.
bool expectFailureThroughFramework(const char* function, [[maybe_unused]] const std::optional<std::string>& failureReason,
                                   [[maybe_unused]] std::optional<bool> strict,
                                   [[maybe_unused]] const IssueMatcher& issueMatcher) {
  const RunningProgram program;
  static_cast<void>(program.symbol(function));
  RunningProgram::discardLoaderError();
  return false;
}

}  // namespace detail

void XCTExpectFailure(std::optional<std::string> failureReason, std::optional<bool> enabled,
                      std::optional<bool> strict, IssueMatcher issueMatcher) {
  if (enabled == false) return;
  detail::expectFailureThroughFramework("XCTExpectFailureWithOptions", failureReason, strict, issueMatcher);
}

}  // namespace pelk::test_overlay
