/*
 * Tests generatePlaceholder, which tries its rules in order: the type's own placeholder (zero,
 * empty or a space), then construction from a literal, then a raw value, then the first listed
 * case, with optionals always giving absence. When no rule fits, it throws
 * PlaceholderGenerationFailure, and hasPlaceholder turns that into false. The CaseIterable and
 * RawRepresentable specializations outside the anonymous namespace opt the local enums into the
 * raw-value and case rules. Streams come back already finished, and a time point comes back as the
 * current time.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Duration.h"
#include "Sources/TestOverlay/GeneratePlaceholder.h"
#include "Sources/TestOverlay/_XCTIssue.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::test_overlay;
using pelk::core::awaitable;

namespace {

// The cases are specialized with south listed first, so the test shows that the first listed case
// wins, not the first one declared.
enum class Direction { north, south };
enum class Weekday { monday = 1, tuesday = 2 };  // no case for 0
// Empty has no enumerators, and its case list is empty too, so no rule fits it.
enum class Empty {};

// Types built from one kind of literal only. Each also takes what the C++ rules would let a
// looser check confuse with it (an int takes a bool, a char32_t takes a bool and an int).
struct Flag {
  explicit Flag(bool value) : value(value) {}
  bool value;
};
struct Glyph {
  explicit Glyph(char32_t value) : value(value) {}
  char32_t value;
};
struct Ratio {
  explicit Ratio(double value) : value(value) {}
  double value;
};
struct Count {
  explicit Count(std::int64_t value) : value(value) {}
  std::int64_t value;
};
struct Tags {
  using value_type = std::string;
  // Only the list's size is kept, so an empty list literal shows up as a count of 0.
  Tags(std::initializer_list<std::string> tags) : count(tags.size()) {}
  std::size_t count;
};
// Built from anything its member takes, in C++20, yet no literal type.
struct Wrapper {
  // Because it is an aggregate, the literal rule must not pick it even though it can be built from
  // an int.
  int value;
};
// No rule fits: stops a generating closure.
struct Opaque {
  explicit Opaque(std::string) {}
};

}  // namespace

template <>
struct pelk::test_overlay::CaseIterable<Direction> {
  // south comes first in this list, so it is the placeholder.
  static constexpr std::array<Direction, 2> allCases() { return {Direction::south, Direction::north}; }
};
template <>
struct pelk::test_overlay::RawRepresentable<Weekday> {
  using RawValue = int;
  // Only 1 and 2 are accepted, so the raw placeholder is refused and the case rule decides
  // instead, giving tuesday.
  static std::optional<Weekday> fromRaw(int raw) {
    if (raw == 1 || raw == 2) return static_cast<Weekday>(raw);
    return std::nullopt;
  }
};
template <>
struct pelk::test_overlay::CaseIterable<Weekday> {
  // tuesday is listed first, so it becomes the placeholder once the raw value is refused.
  static std::vector<Weekday> allCases() { return {Weekday::tuesday, Weekday::monday}; }
};
template <>
struct pelk::test_overlay::CaseIterable<Empty> {
  // An empty list leaves plain Empty with no placeholder, though optional<Empty> still gives
  // nullopt.
  static std::vector<Empty> allCases() { return {}; }
};
template <>
struct pelk::test_overlay::RawRepresentable<_XCTIssue::IssueType> {
  using RawValue = std::int64_t;
  // This delegates to issueType, whose number 0 maps to assertionFailure, and that becomes the
  // placeholder.
  static std::optional<_XCTIssue::IssueType> fromRaw(std::int64_t raw) { return _XCTIssue::issueType(raw); }
};

namespace {
template <class T>
bool hasPlaceholder() {
  // Any exception other than PlaceholderGenerationFailure propagates out of this helper.
  try {
    generatePlaceholder<T>();
    return true;
  } catch (const PlaceholderGenerationFailure&) {
    return false;
  }
}
}  // namespace

// The groups below follow the rule order, and each type is settled by the first rule that fits it.
TEST(GeneratePlaceholder, FirstFittingRuleGivesTheValue) {
  // Own placeholders.
  EXPECT_EQ(generatePlaceholder<int>(), 0);
  EXPECT_EQ(generatePlaceholder<std::uint8_t>(), 0u);
  EXPECT_EQ(generatePlaceholder<double>(), 0.0);
  EXPECT_EQ(generatePlaceholder<bool>(), false);
  EXPECT_EQ(generatePlaceholder<char>(), ' ');
  EXPECT_EQ(generatePlaceholder<std::string>(), "");
  EXPECT_EQ(generatePlaceholder<std::string_view>(), "");
  EXPECT_TRUE(generatePlaceholder<std::vector<int>>().empty());
  EXPECT_TRUE((generatePlaceholder<std::map<std::string, int>>().empty()));
  EXPECT_TRUE(generatePlaceholder<std::set<int>>().empty());
  // The empty tuple, other sequences, zero.
  EXPECT_EQ(generatePlaceholder<std::tuple<>>(), std::tuple<>());
  EXPECT_TRUE(generatePlaceholder<std::deque<int>>().empty());
  EXPECT_TRUE(generatePlaceholder<std::list<std::string>>().empty());
  EXPECT_EQ(generatePlaceholder<long double>(), 0.0L);
  EXPECT_EQ(generatePlaceholder<pelk::core::Duration>(), pelk::core::Duration::zero());
  // Literals, each of its own kind.
  EXPECT_EQ(generatePlaceholder<Tags>().count, 0u);
  EXPECT_EQ(generatePlaceholder<Flag>().value, false);
  EXPECT_EQ(generatePlaceholder<Ratio>().value, 0.0);
  EXPECT_EQ(generatePlaceholder<Count>().value, 0);
  EXPECT_EQ(generatePlaceholder<Glyph>().value, U' ');
  // Raw values, then cases, then absence.
  EXPECT_EQ(generatePlaceholder<_XCTIssue::IssueType>(), _XCTIssue::IssueType::assertionFailure);
  EXPECT_EQ(generatePlaceholder<Weekday>(), Weekday::tuesday) << "a refused raw value falls through to the cases";
  EXPECT_EQ(generatePlaceholder<Direction>(), Direction::south);
  // Absence wins even when the payload type has a placeholder of its own.
  EXPECT_EQ(generatePlaceholder<std::optional<int>>(), std::nullopt) << "absent, not an optional holding 0";
  EXPECT_EQ(generatePlaceholder<std::optional<std::vector<int>>>(), std::nullopt);
  EXPECT_EQ(generatePlaceholder<std::optional<Empty>>(), std::nullopt);
}

TEST(GeneratePlaceholder, FailsWhenNoRuleFits) {
  EXPECT_FALSE(hasPlaceholder<Opaque>());
  EXPECT_FALSE(hasPlaceholder<Empty>()) << "an enumeration without cases";
  EXPECT_FALSE(hasPlaceholder<Wrapper>()) << "an aggregate is not a literal type";
  // Raw pointers have no rule at all.
  EXPECT_FALSE(hasPlaceholder<int*>());
}

// The time point must fall between two readings of the clock. The plain stream ends at once with
// no element, while the throwing stream's first next() throws CancellationError.
TEST(GeneratePlaceholder, TheCurrentTimeAndStreamsThatEndAtOnce) {
  const auto before = std::chrono::system_clock::now();
  const auto placeholder = generatePlaceholder<std::chrono::system_clock::time_point>();
  EXPECT_GE(placeholder, before);
  EXPECT_LE(placeholder, std::chrono::system_clock::now());

  pelk::test::runMain([]() -> awaitable<void> {
    auto stream = generatePlaceholder<pelk::core::AsyncStream<int>>();
    auto elements = stream.makeAsyncIterator();
    auto next = elements.next();
    const auto element = co_await std::move(next);
    EXPECT_EQ(element, std::nullopt);

    auto throwing = generatePlaceholder<pelk::core::AsyncThrowingStream<std::string>>();
    auto throwingElements = throwing.makeAsyncIterator();
    bool cancelled = false;
    try {
      auto throwingNext = throwingElements.next();
      co_await std::move(throwingNext);
    } catch (const pelk::core::CancellationError&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
  });
}
