#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sources/Realtime/OlderClient/Delegated.h"

namespace pelk::realtime::older::test {
namespace {

// Stands in for a client or channel that hands a callback into itself.
struct Owner {
  std::vector<std::string> seen;
  double factor = 2;
};

TEST(DelegatedTest, AWeakOwnerIsNotKeptAliveAndOnceGoneItsCallbackDoesNothing) {
  auto owner = std::make_shared<Owner>();
  int calls = 0;
  Delegated<int, double> slot;
  slot.delegate(owner, [&calls](Owner& self, const int& tries) {
    ++calls;
    return self.factor * tries;
  });
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_EQ(slot.call(3), 6.0);

  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(slot.call(4), std::nullopt);
  EXPECT_EQ(calls, 1);
  // Still set: only the owner is missing.
  EXPECT_TRUE(slot.hasCallback());
}

TEST(DelegatedTest, AStrongOwnerLivesAsLongAsTheSlot) {
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  auto slot = std::make_unique<Delegated<std::string, void>>();
  slot->delegateStrongly(std::move(owner), [](Owner& self, const std::string& text) { self.seen.push_back(text); });
  ASSERT_FALSE(watch.expired());
  slot->call("open");
  EXPECT_EQ(watch.lock()->seen, std::vector<std::string>{"open"});
  slot.reset();
  EXPECT_TRUE(watch.expired());
}

// A callback may drop the last outside reference to its own owner (a channel removing itself):
// the call holds the owner until it returns, so the rest of the callback still finds it.
TEST(DelegatedTest, TheOwnerStaysAliveUntilItsCallbackReturns) {
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  Delegated<std::string, void> slot;
  slot.delegate(owner, [&owner](Owner& self, const std::string& text) {
    owner.reset();
    self.seen.push_back(text);
    EXPECT_EQ(self.seen.size(), 1u);
  });
  slot.call("close");
  EXPECT_TRUE(watch.expired());
}

TEST(DelegatedTest, APlainCallbackHasNoOwnerAndClearingRemovesIt) {
  Delegated<int, int> slot;
  EXPECT_FALSE(slot.hasCallback());
  EXPECT_EQ(slot.call(1), std::nullopt);
  slot.setCallback([](const int& tries) { return tries + 1; });
  EXPECT_TRUE(slot.hasCallback());
  EXPECT_EQ(slot.call(1), 2);
  slot.clearCallback();
  EXPECT_FALSE(slot.hasCallback());
  EXPECT_EQ(slot.call(1), std::nullopt);
}

// A callback may answer "nothing" itself, which reads the same as no callback.
TEST(DelegatedTest, ACallbackMayReturnAnOptionalOutput) {
  Delegated<int, double> slot;
  slot.setCallback([](const int& tries) -> std::optional<double> {
    if (tries > 2) return std::nullopt;
    return 0.5 * tries;
  });
  EXPECT_EQ(slot.call(2), 1.0);
  EXPECT_EQ(slot.call(3), std::nullopt);
}

TEST(DelegatedTest, FormsWithoutInputOrOutputBindTheOwnerTheSameWay) {
  auto owner = std::make_shared<Owner>();
  Delegated<> fire;
  fire.delegate(owner, [](Owner& self) { self.seen.push_back("fired"); });
  Delegated<void, std::string> describe;
  describe.delegate(owner, [](Owner& self) { return std::to_string(self.seen.size()); });
  Delegated<> plain;
  int plainCalls = 0;
  plain.setCallback([&plainCalls] { ++plainCalls; });

  fire.call();
  plain.call();
  EXPECT_EQ(owner->seen, std::vector<std::string>{"fired"});
  EXPECT_EQ(describe.call(), "1");
  EXPECT_EQ(plainCalls, 1);

  owner.reset();
  fire.call();
  EXPECT_EQ(describe.call(), std::nullopt);
}

// Copies of a slot are bound to the same owner, weakly: the owner's end silences all of them.
TEST(DelegatedTest, ACopyCallsTheSameOwner) {
  auto owner = std::make_shared<Owner>();
  Delegated<std::string, void> slot;
  slot.delegate(std::weak_ptr<Owner>(owner), [](Owner& self, const std::string& text) { self.seen.push_back(text); });
  const auto copy = slot;
  slot.call("a");
  copy.call("b");
  EXPECT_EQ(owner->seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(owner.use_count(), 1);
  auto watch = std::weak_ptr<Owner>(owner);
  owner.reset();
  copy.call("c");
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace pelk::realtime::older::test
