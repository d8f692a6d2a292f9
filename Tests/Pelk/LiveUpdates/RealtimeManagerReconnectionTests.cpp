#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Pelk/LiveUpdates/RealtimeManagerFixture.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

core::awaitable<void> connectTo(std::shared_ptr<RealtimeManager> manager, std::string orgId, std::string accountId) {
  auto connecting = manager->connect(std::move(orgId), std::move(accountId));
  co_await std::move(connecting);
}

std::string schedulingLine(int delay, int attempt) {
  return "Scheduling Realtime reconnect in " + std::to_string(delay) + ".000000s (attempt " + std::to_string(attempt) +
         "/8)";
}

// Joins that are never answered, and one time-out per join: each connect fails 10 s after its
// join went out.
class RealtimeManagerReconnectionTest : public RealtimeManagerTest {
 protected:
  RealtimeManagerReconnectionTest() {
    joinAttempts = 1;
    server.setJoinScript({.kind = fakes::JoinScript::Kind::silent});
  }

  std::size_t joinCount() const {
    std::size_t count = 0;
    for (const auto& message : server.frameLog().messages()) count += message.event == "phx_join";
    return count;
  }

  // Lets the join that went out as join `nth` time out: the client's heartbeat and the join's
  // time-out are the only sleeps then.
  core::awaitable<void> failJoin(std::size_t nth) {
    auto sent = join(nth);
    co_await std::move(sent);
    auto timing = until([this] { return clock->pendingSleeps() == 2; });
    co_await std::move(timing);
    auto timeout = advance(10);
    co_await std::move(timeout);
  }

  // Waits for the reconnect's sleep, checks it ends exactly `delay` seconds on, and returns once
  // the reconnect has begun.
  core::awaitable<void> expectReconnectAfter(double delay, std::size_t attemptsBefore) {
    auto sleeping = until([this] { return clock->pendingSleeps() == 1; });
    co_await std::move(sleeping);
    auto almost = advance(delay - 0.001);
    co_await std::move(almost);
    EXPECT_EQ(countLines("Attempting Realtime reconnect"), attemptsBefore) << "too early, at " << delay;
    auto due = advance(0.001);
    co_await std::move(due);
    auto attempting = untilLogged("Attempting Realtime reconnect", attemptsBefore + 1);
    co_await std::move(attempting);
  }

  // A connect to `org` fails: its join (the `join`th of the test) times out and reconnect
  // `attempt` is scheduled `delay` seconds later. The first failure of a test: failConnect(0, 1, 1).
  core::awaitable<void> failConnect(std::size_t join, int delay, int attempt) {
    auto connecting = core::spawn(core::mainExecutor(), [m = manager] { return connectTo(m, org, account); });
    auto failing = failJoin(join);
    co_await std::move(failing);
    auto failed = connecting.value();
    co_await std::move(failed);
    auto scheduled = untilLogged(schedulingLine(delay, attempt));
    co_await std::move(scheduled);
  }

  std::shared_ptr<RealtimeManager> manager = makeManager();
};

// Eight failed reconnects in a row wait 1, 2, 4, 8, 16, 32, 60 and 60 s; the ninth failure gives
// up with the limit line and schedules nothing.
TEST_F(RealtimeManagerReconnectionTest, FailedConnectsBackOffUpToTheLimitAndGiveUp) {
  const std::vector<int> delays{1, 2, 4, 8, 16, 32, 60, 60};
  runMain([&]() -> core::awaitable<void> {
    auto firstFailure = failConnect(0, 1, 1);
    co_await std::move(firstFailure);
    for (std::size_t i = 0; i < delays.size(); ++i) {
      auto scheduled = untilLogged(schedulingLine(delays[i], static_cast<int>(i) + 1));
      co_await std::move(scheduled);
      auto reconnecting = expectReconnectAfter(delays[i], i);
      co_await std::move(reconnecting);
      auto failing = failJoin(i + 1);
      co_await std::move(failing);
    }
    auto gaveUp = untilLogged("Realtime reconnect limit reached (8 attempts), giving up");
    co_await std::move(gaveUp);
    auto idle = until([&] { return !manager->isConnecting(); });
    co_await std::move(idle);
    EXPECT_FALSE(manager->hasPendingReconnect());
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    auto later = advance(600);
    co_await std::move(later);
  });
  drainMain();
  std::vector<std::string> scheduling;
  for (const auto& line : lines()) {
    if (line.rfind("Scheduling", 0) == 0 || line.rfind("Realtime reconnect limit", 0) == 0) scheduling.push_back(line);
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < delays.size(); ++i)
    expected.push_back(schedulingLine(delays[i], static_cast<int>(i) + 1));
  expected.push_back("Realtime reconnect limit reached (8 attempts), giving up");
  EXPECT_THAT(scheduling, ElementsAreArray(expected));
  EXPECT_EQ(joinCount(), 9u);
  EXPECT_EQ(countLines("Attempting Realtime reconnect"), 8u);
}

// A reconnect that succeeds resets the count: the next failure waits 1 second again.
TEST_F(RealtimeManagerReconnectionTest, ASuccessfulReconnectStartsTheBackOffAgain) {
  runMain([&]() -> core::awaitable<void> {
    auto firstFailure = failConnect(0, 1, 1);
    co_await std::move(firstFailure);
    auto retry = expectReconnectAfter(1, 0);
    co_await std::move(retry);
    auto failing = failJoin(1);
    co_await std::move(failing);
    auto second = untilLogged(schedulingLine(2, 2));
    co_await std::move(second);

    server.setJoinScript({});
    auto succeeding = expectReconnectAfter(2, 1);
    co_await std::move(succeeding);
    auto up = until([&] { return manager->isConnected.get(); });
    co_await std::move(up);
    EXPECT_EQ(manager->reconnectAttempts(), 0);

    // The service ends a channel: the drop's reconnect waits 1 second, attempt 1 again.
    server.emitClose(topicsFor(org, account)[0]);
    auto dropped = untilLogged(schedulingLine(1, 1), 2);
    co_await std::move(dropped);
    auto ending = manager->disconnect();
    co_await std::move(ending);
  });
  drainMain();
}

// A sign-out while a reconnect waits cancels it; a token gone when the wait ends stops the
// reconnect without a line.
TEST_F(RealtimeManagerReconnectionTest, ASignOutStopsAWaitingReconnect) {
  runMain([&]() -> core::awaitable<void> {
    auto firstFailure = failConnect(0, 1, 1);
    co_await std::move(firstFailure);

    // Signed out by the authentication manager: the disconnect cancels the wait.
    token.setValue(std::nullopt);
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
    EXPECT_FALSE(manager->hasPendingReconnect());
    auto idle = until([&] { return clock->pendingSleeps() == 0; });
    co_await std::move(idle);
    auto later = advance(120);
    co_await std::move(later);
    EXPECT_EQ(countLines("Attempting Realtime reconnect"), 0u);

    // A token removed without a disconnect: the wait ends and nothing happens.
    token.setValue(std::string("header.payload.signature"));
    auto secondFailure = failConnect(1, 2, 2);
    co_await std::move(secondFailure);
    token.setValue(std::nullopt);
    auto sleeping = until([&] { return clock->pendingSleeps() == 1; });
    co_await std::move(sleeping);
    auto waited = advance(2);
    co_await std::move(waited);
    auto finished = until([&] { return !manager->hasPendingReconnect(); });
    co_await std::move(finished);
  });
  drainMain();
  EXPECT_EQ(countLines("Attempting Realtime reconnect"), 0u);
  EXPECT_EQ(joinCount(), 2u);
}

// A connect to another organisation while a reconnect to the one that failed still waits: the
// waiting reconnect is dropped, so when its delay would have run out the live updates stay on the
// organisation the user moved to.
TEST_F(RealtimeManagerReconnectionTest, AConnectToAnotherOrganisationDropsAWaitingReconnect) {
  runMain([&]() -> core::awaitable<void> {
    auto firstFailure = failConnect(0, 1, 1);
    co_await std::move(firstFailure);

    server.setJoinScript({});
    auto moving = connectTo(manager, "org-2", account);
    co_await std::move(moving);
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{"org-2", account}));
    EXPECT_FALSE(manager->hasPendingReconnect());
    auto later = advance(120);
    co_await std::move(later);
    co_await core::yield();
    EXPECT_TRUE(manager->isConnected.get());
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{"org-2", account}));
    auto ending = manager->disconnect();
    co_await std::move(ending);
  });
  drainMain();
  EXPECT_EQ(countLines("Attempting Realtime reconnect"), 0u);
  EXPECT_EQ(joinCount(), 6u);  // the failed join, then org-2's five
}

// The service ends one of the five channels while connected: "Realtime channel dropped, will
// reconnect", a disconnect, and a reconnect to the same key a second later. Every channel counts:
// a share channel ending silently would leave shares stopped while the manager counts itself
// connected.
class RealtimeManagerDropTest : public RealtimeManagerTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RealtimeManagerDropTest, AChannelTheServiceEndsIsReconnected) {
  const auto topics = topicsFor(org, account);
  const std::size_t dropped = GetParam();
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    auto connecting = connectTo(manager, org, account);
    co_await std::move(connecting);
    logs.clear();
    const auto channel = manager->channels().at(dropped);
    server.emitClose(topics[dropped]);
    auto closed = until([&] { return channel->status() == realtime::RealtimeChannelStatus::unsubscribed; });
    co_await std::move(closed);
    // From here the drop is main-executor work only (the stream's end reaching its listen task,
    // the drop's own task): a bounded number of turns, not a wait on time.
    for (int turn = 0; turn < 1000 && manager->isConnected.get(); ++turn) co_await core::yield();
    EXPECT_FALSE(manager->isConnected.get()) << "the end of channel " << dropped << " went unnoticed";
    if (manager->isConnected.get()) {
      auto stopping = manager->disconnect();
      co_await std::move(stopping);
      co_return;
    }
    auto scheduled = untilLogged("Scheduling Realtime reconnect in 1.000000s (attempt 1/8)");
    co_await std::move(scheduled);
    EXPECT_FALSE(manager->isConnected.get());
    EXPECT_EQ(manager->realtimeClient(), nullptr);
    auto sleeping = until([&] { return clock->pendingSleeps() == 1; });
    co_await std::move(sleeping);
    auto due = advance(1);
    co_await std::move(due);
    auto back = until([&] { return manager->isConnected.get(); });
    co_await std::move(back);
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{org, account}));
    auto ending = manager->disconnect();
    co_await std::move(ending);
  });
  drainMain();
  EXPECT_THAT(lines(),
              ElementsAre("Realtime channel dropped, will reconnect", "Realtime disconnected",
                          "Scheduling Realtime reconnect in 1.000000s (attempt 1/8)", "Attempting Realtime reconnect",
                          "Realtime connected for org=<private>, account=<private>", "Realtime disconnected"));
  std::vector<std::string> joins;
  for (const auto& message : server.frameLog().messages()) {
    if (message.event == "phx_join") joins.push_back(message.topic);
  }
  std::vector<std::string> twice = topics;
  twice.insert(twice.end(), topics.begin(), topics.end());
  EXPECT_THAT(joins, ElementsAreArray(twice));
  EXPECT_EQ(server.upgrades().size(), 2u) << "a new client for the reconnect";
}

INSTANTIATE_TEST_SUITE_P(EveryChannel, RealtimeManagerDropTest, ::testing::Range<std::size_t>(0, 5));

// Ends the manager causes itself (another organisation, a sign-out) are not drops.
TEST_F(RealtimeManagerTest, DisconnectsOfTheManagersOwnAreNotDrops) {
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    auto connecting = connectTo(manager, org, account);
    co_await std::move(connecting);
    auto otherOrg = connectTo(manager, "org-2", account);
    co_await std::move(otherOrg);
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{"org-2", account}));
    token.setValue(std::nullopt);
    auto signOut = manager->disconnect();
    co_await std::move(signOut);
    auto idle = until([&] { return clock->pendingSleeps() == 0 && server.openConnections() == 0; });
    co_await std::move(idle);
    auto later = advance(120);
    co_await std::move(later);
  });
  drainMain();
  EXPECT_EQ(countLines("Realtime channel dropped, will reconnect"), 0u);
  EXPECT_EQ(countLines("Attempting Realtime reconnect"), 0u);
  EXPECT_FALSE(manager->hasPendingReconnect());
  // The new organisation's five channels joined on a client of their own.
  EXPECT_EQ(server.upgrades().size(), 2u);
  std::size_t leaves = 0;
  for (const auto& message : server.frameLog().messages()) leaves += message.event == "phx_leave";
  EXPECT_EQ(leaves, 10u);
}

}  // namespace
}  // namespace pelk::test
