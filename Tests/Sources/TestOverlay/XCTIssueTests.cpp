/*
 * Checks the mapping between the framework's numbers and IssueType, where 0 through 5 map in order
 * and anything else gives nullopt, with rawValue as its inverse. It also checks that equality and
 * hashing tell a missing detail apart from an empty one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Sources/TestOverlay/_XCTIssue.h"

using namespace pelk::test_overlay;
using IssueType = _XCTIssue::IssueType;

TEST(XCTIssue, IssueTypeFromTheFrameworksNumbers) {
  // -1, 6 and INT64_MIN sit outside the range 0 to 5.
  const std::vector<std::pair<std::int64_t, std::optional<IssueType>>> cases = {
      {-1, std::nullopt},
      {0, IssueType::assertionFailure},
      {1, IssueType::thrownError},
      {2, IssueType::uncaughtException},
      {3, IssueType::performanceRegression},
      {4, IssueType::system},
      {5, IssueType::unmatchedExpectedFailure},
      {6, std::nullopt},
      {INT64_MIN, std::nullopt},
  };
  for (const auto& [raw, type] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(_XCTIssue::issueType(raw), type);
    // The round trip is checked only for numbers that map to a type.
    if (type) {
      EXPECT_EQ(_XCTIssue::rawValue(*type), raw);
    }
  }
}

TEST(XCTIssue, EqualityAndHashTellAnAbsentDetailFromAnEmptyOne) {
  const _XCTIssue base{IssueType::assertionFailure, "failed", std::nullopt};
  struct Case {
    const char* name;
    _XCTIssue other;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same", {IssueType::assertionFailure, "failed", std::nullopt}, true},
      {"empty detail", {IssueType::assertionFailure, "failed", ""}, false},
      {"a detail", {IssueType::assertionFailure, "failed", "at line 3"}, false},
      {"another type", {IssueType::thrownError, "failed", std::nullopt}, false},
      {"another description", {IssueType::assertionFailure, "Failed", std::nullopt}, false},
  };
  const std::hash<_XCTIssue> hash;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base == c.other, c.equal);
    // For these cases the hashes match exactly when the values are equal, so an empty detail
    // hashes differently from an absent one.
    EXPECT_EQ(hash(base) == hash(c.other), c.equal);
  }
  const _XCTIssue detailed{IssueType::system, "failed", "why"};
  EXPECT_EQ(detailed, (_XCTIssue{IssueType::system, "failed", "why"}));
  EXPECT_EQ(hash(detailed), hash(_XCTIssue{IssueType::system, "failed", "why"}));
  // A different detail alone changes the hash.
  EXPECT_NE(hash(detailed), hash(_XCTIssue{IssueType::system, "failed", "who"}));
}
