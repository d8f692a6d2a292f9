#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelk::test_overlay {

// A test framework's issue as a plain value, handed to the issue matchers of XCTExpectFailure.
// Two issues are equal when their types and compact descriptions are equal and their detailed
// descriptions are both absent or equal: an absent detail is not an empty one.
//
// Thread-safety: a plain value.
struct _XCTIssue {
  // The framework's issue-type numbers.
  enum class IssueType : std::int64_t {
    assertionFailure = 0,
    thrownError = 1,
    uncaughtException = 2,
    performanceRegression = 3,
    system = 4,
    unmatchedExpectedFailure = 5,
  };

  IssueType type = IssueType::assertionFailure;
  std::string compactDescription;
  std::optional<std::string> detailedDescription;

  // The type with this raw value; none outside 0 to 5.
  static std::optional<IssueType> issueType(std::int64_t rawValue);
  static std::int64_t rawValue(IssueType type) { return static_cast<std::int64_t>(type); }

  // Fed in this order: the type's raw value, the compact description, then 0 for an absent
  // detailed description or 1 and the description.
  std::size_t hashValue() const;

  friend bool operator==(const _XCTIssue&, const _XCTIssue&) = default;
};

}  // namespace pelk::test_overlay

template <>
struct std::hash<pelk::test_overlay::_XCTIssue::IssueType> {
  std::size_t operator()(pelk::test_overlay::_XCTIssue::IssueType type) const noexcept {
    return std::hash<std::int64_t>()(pelk::test_overlay::_XCTIssue::rawValue(type));
  }
};

template <>
struct std::hash<pelk::test_overlay::_XCTIssue> {
  std::size_t operator()(const pelk::test_overlay::_XCTIssue& issue) const { return issue.hashValue(); }
};
