#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Tests/Pelk/LiveUpdates/RealtimeManagerFixture.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using ::testing::Contains;
using ::testing::Not;
using json = nlohmann::json;

core::awaitable<void> connectTo(std::shared_ptr<RealtimeManager> manager, std::string orgId, std::string accountId) {
  auto connecting = manager->connect(std::move(orgId), std::move(accountId));
  co_await std::move(connecting);
}

// Changes the client handed to the listen tasks just before a disconnect (a sign-out, say) are
// not acted on after it: no desktop notification, no log line, no debounce that posts later.
TEST_F(RealtimeManagerTest, ChangesHandedOverJustBeforeADisconnectAreDroppedWithTheConnection) {
  auto manager = makeManager();
  const auto topics = topicsFor(org, account);
  std::atomic<bool> marked{false};
  std::vector<realtime::RealtimeChannelV2::Token> tokens;
  runMain([&]() -> core::awaitable<void> {
    auto connecting = manager->connect(org, account);
    co_await std::move(connecting);
    EXPECT_TRUE(manager->isConnected.get());
    const auto channels = manager->channels();
    EXPECT_EQ(channels.size(), 5u);
    if (channels.size() != 5u) co_return;
    // A broadcast sent after the changes: the client takes one connection's frames in order, so
    // when it reaches the test the changes have been handed to the listen tasks.
    tokens.push_back(channels[4]->onBroadcast("marker", [&](const helpers::JSONObject&) { marked = true; }));
    logs.clear();
    server.emitChange(topics[0], "UPDATE", "collab_sessions", {{"id", "s1"}, {"org_id", org}});
    server.emitChange(topics[1], "INSERT", "org_share_notifications",
                      {{"id", "n1"}, {"title", "Plan"}, {"message", "look"}, {"target_id", account}});
    server.emitChange(topics[4], "INSERT", "org_share_notification_reactions", {{"id", "r1"}});
    server.sendToTopic(topics[4], "broadcast", {{"type", "broadcast"}, {"event", "marker"}, {"payload", json::object()}});
    // Holds the main executor until the client has handed every change over: the listen tasks'
    // next steps are then queued behind this job, and the disconnect below comes first.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!marked.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    EXPECT_TRUE(marked.load()) << "the marker never came";
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
    auto settled = until([&] { return server.openConnections() == 0; });
    co_await std::move(settled);
    auto later = advance(30);
    co_await std::move(later);
  });
  drainMain();
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(posted.empty());
  EXPECT_THAT(lines(), Not(Contains("collab_sessions change received")));
  EXPECT_THAT(lines(), Not(Contains("New share notification: <private>")));
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// A channel the service ends while the later channels are still joining is a drop all the same:
// the connect must not count itself connected with that channel gone (every later connect for the
// key would stop at its first guard), and a reconnect of the key follows.
TEST_F(RealtimeManagerTest, AChannelEndedDuringTheLaterJoinsIsNotCountedConnected) {
  server.setJoinScript({.kind = fakes::JoinScript::Kind::silent});
  auto manager = makeManager();
  const auto topics = topicsFor(org, account);
  runMain([&]() -> core::awaitable<void> {
    auto connecting = core::spawn(core::mainExecutor(), [manager]() { return connectTo(manager, org, account); });
    auto join1 = join(0);
    const auto first = co_await std::move(join1);
    acceptJoin(first);
    auto join2 = join(1);
    const auto second = co_await std::move(join2);
    // Channel 1 is joined and listened to; the service ends it before answering the next join.
    server.send(fakes::ChannelMessage{first.joinRef, std::nullopt, topics[0], "phx_close", json::object()});
    auto ended = until([&] {
      const auto channels = manager->channels();
      return !channels.empty() && channels[0]->status() == realtime::RealtimeChannelStatus::unsubscribed;
    });
    co_await std::move(ended);
    for (int turn = 0; turn < 100; ++turn) co_await core::yield();
    acceptJoin(second);
    for (std::size_t nth = 2; nth < 5; ++nth) {
      auto next = join(nth);
      acceptJoin(co_await std::move(next));
    }
    auto done = connecting.value();
    co_await std::move(done);
    for (int turn = 0; turn < 100; ++turn) co_await core::yield();
    EXPECT_FALSE(manager->isConnected.get()) << "connected with channel 1 ended";
    EXPECT_TRUE(manager->hasPendingReconnect());
    auto stopping = manager->disconnect();
    co_await std::move(stopping);
  });
  drainMain();
  EXPECT_EQ(manager->reconnectAttempts(), 1);
}

}  // namespace
}  // namespace pelk::test
