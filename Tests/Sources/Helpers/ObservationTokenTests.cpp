/*
 * Checks ObservationToken's contract: a token's action runs at most once, whether cancel is called
 * repeatedly, concurrently or implied by destruction. Tokens compare and hash by identity. store
 * hands the token to a container, so the token, and with it its action, lives until the container
 * drops it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Sources/Helpers/ObservationToken.h"

using pelk::helpers::ObservationToken;

TEST(ObservationToken, CancelRunsTheActionOnceAndDestructionCancels) {
  int runs = 0;
  {
    // Cancelling twice runs the action once, and destroying an already cancelled token runs
    // nothing more.
    auto token = ObservationToken::make([&] { ++runs; });
    EXPECT_FALSE(token->isCancelled());
    token->cancel();
    token->cancel();
    EXPECT_TRUE(token->isCancelled());
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(runs, 1);  // destroying a cancelled token runs nothing more

  { auto dropped = ObservationToken::make([&] { ++runs; }); }
  EXPECT_EQ(runs, 2);

  // setOnCancel replaces the action instead of adding to it: the +100 never runs, and runs goes
  // from 2 to 3.
  auto replaced = ObservationToken::make([&] { runs += 100; });
  replaced->setOnCancel([&] { ++runs; });
  replaced->cancel();
  EXPECT_EQ(runs, 3);
}

// The first cancel holds the token's lock while its action runs, so a cancel racing it on another
// thread finds the token cancelled once it gets in.
TEST(ObservationToken, ConcurrentCancelsRunTheActionOnce) {
  // Fifty rounds of four threads give the race repeated chances; any double run shows up as a
  // count of 2 or more.
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> runs{0};
    auto token = ObservationToken::make([&] { ++runs; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { token->cancel(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(runs, 1);
  }
}

TEST(ObservationToken, TokensAreEqualOnlyToThemselves) {
  auto action = [] {};
  auto a = ObservationToken::make(action);
  auto b = ObservationToken::make(action);
  EXPECT_TRUE(*a == *a);
  EXPECT_FALSE(*a == *b);
  // a is listed twice but the set holds 2 entries, so hashing and equality follow the token, not
  // its action.
  std::unordered_set<std::shared_ptr<ObservationToken>> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ObservationToken, StoredTokensLiveAsLongAsTheirCollection) {
  int runs = 0;
  std::vector<std::shared_ptr<ObservationToken>> list;
  std::set<std::shared_ptr<ObservationToken>> set;
  std::unordered_set<std::shared_ptr<ObservationToken>> hashed;
  // The pointer from make is a temporary, so after store the container holds the only owner. runs
  // stays 0 until clear() destroys each token, which runs its action and brings runs to 3.
  ObservationToken::make([&] { ++runs; })->store(list);
  ObservationToken::make([&] { ++runs; })->store(set);
  ObservationToken::make([&] { ++runs; })->store(hashed);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(list.size() + set.size() + hashed.size(), 3u);
  list.clear();
  set.clear();
  hashed.clear();
  EXPECT_EQ(runs, 3);
}
