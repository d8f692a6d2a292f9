/*
 * Tests three wrappers. UncheckedSendable holds a value and compares, hashes and encodes exactly
 * as that value. UncheckedBox is a mutable cell shared through a pointer. AnyHashableSendable
 * holds a value of one of several kinds and compares, hashes and describes it. Its checks fix
 * which kinds meet: integers of any width compare by value, as do float and double, but integers,
 * bools, doubles and strings never equal one another, and wrapping a wrapper copies its value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "Sources/ConcurrencyExtras/AnyHashableSendable.h"
#include "Sources/ConcurrencyExtras/UncheckedBox.h"
#include "Sources/ConcurrencyExtras/UncheckedSendable.h"

using namespace pelk::concurrency_extras;

TEST(UncheckedSendable, ComparesAndHashesExactlyLikeTheValue) {
  const std::string text = "payload";
  UncheckedSendable<std::string> a(text);
  UncheckedSendable<std::string> b(std::string("other"));
  EXPECT_EQ(std::hash<UncheckedSendable<std::string>>{}(a), std::hash<std::string>{}(text));
  EXPECT_TRUE(a == UncheckedSendable<std::string>(text));
  EXPECT_FALSE(a == b);

  // Equal wrappers hash like their values, so the set keeps two entries and finds `a` through a
  // fresh wrapper of the same text.
  std::unordered_set<UncheckedSendable<std::string>> set{a, b};
  EXPECT_EQ(set.count(UncheckedSendable<std::string>(text)), 1u);
}

TEST(UncheckedSendable, WrappedValueIsTheSameStorage) {
  UncheckedSendable<int> sendable(1);
  // wrappedValue returns a reference to `value`, so writing through it changes the stored field;
  // projectedValue likewise refers to the whole wrapper.
  sendable.wrappedValue() = 2;
  EXPECT_EQ(sendable.value, 2);
  sendable.projectedValue() = UncheckedSendable<int>(3);
  EXPECT_EQ(sendable.wrappedValue(), 3);
}

TEST(UncheckedSendable, CodesExactlyAsTheValueAlone) {
  const std::map<std::string, std::vector<int>> value{{"a", {1, 2}}, {"b", {}}};
  // Encoding writes the value alone, with no wrapper object around it.
  const nlohmann::json wrapped = UncheckedSendable(value);
  EXPECT_EQ(wrapped.dump(), nlohmann::json(value).dump());
  EXPECT_EQ(wrapped.get<UncheckedSendable<decltype(value)>>().value, value);
  // Decoding checks the JSON type as the bare value would, so text read as an int throws.
  EXPECT_THROW(nlohmann::json("text").get<UncheckedSendable<int>>(), nlohmann::json::type_error);
}

TEST(UncheckedBox, CopiesOfTheHandleShareOneCell) {
  auto box = std::make_shared<UncheckedBox<int>>(1);
  auto other = box;
  other->wrappedValue = 5;
  EXPECT_EQ(box->wrappedValue, 5);
}

TEST(AnyHashableSendable, EqualityAndHashingFollowTheBase) {
  struct Case {
    const char* name;
    AnyHashableSendable a;
    AnyHashableSendable b;
    bool equal;
  };
  // Integers meet by value across widths, but -1 and the largest uint64 share a bit pattern and
  // still differ. 1.5f equals 1.5, 0.0 equals -0.0, and a nested wrapper equals its bare string,
  // while 1 equals none of true, 1.0 and "1".
  const std::vector<Case> cases = {
      {"same integers", 1, 1, true},
      {"integer and its text", 1, "1", false},
      {"integer and bool", 1, true, false},
      {"integer and double", 1, 1.0, false},
      {"integers of other widths", AnyHashableSendable(std::int8_t{7}), AnyHashableSendable(std::uint64_t{7}), true},
      {"negative and huge unsigned", AnyHashableSendable(std::int64_t{-1}),
       AnyHashableSendable(std::numeric_limits<std::uint64_t>::max()), false},
      {"float and double of one value", AnyHashableSendable(1.5f), 1.5, true},
      {"positive and negative zero", 0.0, -0.0, true},
      {"strings", "abc", std::string("abc"), true},
      {"different strings", "abc", "abd", false},
      {"nested and bare", AnyHashableSendable(AnyHashableSendable("x")), "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // Hashes are compared only for equal pairs, since unequal values may collide.
    if (c.equal) {
      EXPECT_EQ(c.a.hashValue(), c.b.hashValue());
    }
  }
}

TEST(AnyHashableSendable, LiteralsGiveTheirBaseTypes) {
  EXPECT_NE(AnyHashableSendable(true).base<bool>(), nullptr);
  // An integer literal is stored as int64_t, so asking for int finds nothing.
  EXPECT_EQ(*AnyHashableSendable(5).base<std::int64_t>(), 5);
  EXPECT_EQ(AnyHashableSendable(5).base<int>(), nullptr);
  EXPECT_EQ(*AnyHashableSendable(2.5).base<double>(), 2.5);
  EXPECT_EQ(*AnyHashableSendable("hi").base<std::string>(), "hi");
  EXPECT_EQ(AnyHashableSendable(std::string("x")).hashValue(), std::hash<std::string>{}("x"));
}

TEST(AnyHashableSendable, NestingCopiesInsteadOfWrapping) {
  AnyHashableSendable inner("x");
  AnyHashableSendable outer(inner);
  ASSERT_NE(outer.base<std::string>(), nullptr);
  EXPECT_EQ(*outer.base<std::string>(), "x");
  // The debug description shows the inner string once, with no second wrapper layer.
  EXPECT_EQ(outer.debugDescription(), "AnyHashableSendable(\"x\")");
}

TEST(AnyHashableSendable, Descriptions) {
  struct Case {
    AnyHashableSendable value;
    const char* description;
    const char* debugDescription;
  };
  const std::vector<Case> cases = {
      {true, "true", "AnyHashableSendable(true)"},
      {-42, "-42", "AnyHashableSendable(-42)"},
      {AnyHashableSendable(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615",
       "AnyHashableSendable(18446744073709551615)"},
      {1.0, "1.0", "AnyHashableSendable(1.0)"},
      {0.1, "0.1", "AnyHashableSendable(0.1)"},
      {std::numeric_limits<double>::infinity(), "inf", "AnyHashableSendable(inf)"},
      {"say \"hi\"\n\\", "say \"hi\"\n\\", "AnyHashableSendable(\"say \\\"hi\\\"\\n\\\\\")"},
      {std::string("a\x01", 2), "a\x01", "AnyHashableSendable(\"a\\u{1}\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.value.description(), c.description);
    EXPECT_EQ(c.value.debugDescription(), c.debugDescription);
  }
}

TEST(AnyHashableSendable, ServesAsAKeyAmongMixedTypes) {
  // All four keys stay apart. An int16_t 1 finds the integer 1, while false matches no key, not
  // even 1.
  std::unordered_set<AnyHashableSendable> keys{1, "1", true, 1.5};
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys.count(AnyHashableSendable(std::int16_t{1})), 1u);
  EXPECT_EQ(keys.count("1"), 1u);
  EXPECT_EQ(keys.count(false), 0u);
}
