#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Sources/TestOverlay/_XCTIssue.h"

namespace pelk::test_overlay {

// Decides whether an issue of the framework is the expected one.
using IssueMatcher = std::function<bool(const _XCTIssue&)>;

namespace detail {
// Tries to hand an expected failure to the test framework's function `function`; false when the
// framework cannot take it (always, here: see the source), after clearing the loader's error
// state. The arguments are what the framework would be given.
bool expectFailureThroughFramework(const char* function, const std::optional<std::string>& failureReason,
                                   std::optional<bool> strict, const IssueMatcher& issueMatcher);
}  // namespace detail

// Runs `failingBlock` with the failures it causes marked as expected by the test framework, and
// returns its result or passes on what it throws, unchanged. With `enabled` false the block just
// runs, and nothing else is touched; an absent `enabled` counts as true. Without the framework in
// the process (always on Linux, where it does not exist) the block runs directly, once.
//
// Thread-safety: runs on the caller's thread; the block runs there too.
template <class F>
  requires std::invocable<F&>
std::invoke_result_t<F&> XCTExpectFailure(std::optional<std::string> failureReason, std::optional<bool> enabled,
                                          std::optional<bool> strict, F&& failingBlock,
                                          IssueMatcher issueMatcher = {}) {
  if (enabled == false) return failingBlock();
  detail::expectFailureThroughFramework("XCTExpectFailureWithOptionsInBlock", failureReason, strict, issueMatcher);
  return failingBlock();
}

template <class F>
  requires std::invocable<F&>
std::invoke_result_t<F&> XCTExpectFailure(F&& failingBlock) {
  return XCTExpectFailure(std::nullopt, std::nullopt, std::nullopt, std::forward<F>(failingBlock));
}

// Marks the failures of the rest of the running test as expected. With `enabled` false, or
// without the framework in the process, it does nothing.
void XCTExpectFailure(std::optional<std::string> failureReason = std::nullopt,
                      std::optional<bool> enabled = std::nullopt, std::optional<bool> strict = std::nullopt,
                      IssueMatcher issueMatcher = {});

}  // namespace pelk::test_overlay
