#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"
#include "Tests/Pelk/LiveUpdates/RealtimeManagerFixture.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

using json = nlohmann::json;

std::vector<fakes::ChannelMessage> eventsNamed(const fakes::FakeChannelServer& server, const std::string& event) {
  std::vector<fakes::ChannelMessage> found;
  for (const auto& message : server.frameLog().messages()) {
    if (message.event == event) found.push_back(message);
  }
  return found;
}

std::vector<std::string> topicsOf(const std::vector<fakes::ChannelMessage>& messages) {
  std::vector<std::string> topics;
  for (const auto& message : messages) topics.push_back(message.topic);
  return topics;
}

core::awaitable<void> connectTo(std::shared_ptr<RealtimeManager> manager, std::string orgId, std::string accountId) {
  auto connecting = manager->connect(std::move(orgId), std::move(accountId));
  co_await std::move(connecting);
}

// The five joins as the service receives them: their order, topics, bindings (schema, table,
// event, the one "eq" filter or none) and the stored token; the handshake carries the key.
TEST_F(RealtimeManagerTest, ConnectJoinsTheFiveChannelsInOrderWithTheirBindingsAndTheToken) {
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    auto connecting = manager->connect(org, account);
    co_await std::move(connecting);
    EXPECT_TRUE(manager->isConnected.get());
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{org, account}));
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_EQ(manager->channels().size(), 5u);
    EXPECT_EQ(manager->listenTaskCount(), 5u);
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
  });
  drainMain();

  const auto joins = eventsNamed(server, "phx_join");
  ASSERT_EQ(joins.size(), 5u);
  EXPECT_THAT(topicsOf(joins), ElementsAreArray(topicsFor(org, account)));
  const std::vector<json> bindings{
      {{"event", "*"}, {"schema", "public"}, {"table", "collab_sessions"}, {"filter", "org_id=eq.org-1"}},
      {{"event", "INSERT"}, {"schema", "public"}, {"table", "org_share_notifications"}, {"filter", "target_id=eq.acct-1"}},
      {{"event", "*"}, {"schema", "public"}, {"table", "org_share_notifications"}, {"filter", "target_id=eq.acct-1"}},
      {{"event", "*"}, {"schema", "public"}, {"table", "org_share_notifications"}, {"filter", "actor_id=eq.acct-1"}},
      {{"event", "*"}, {"schema", "public"}, {"table", "org_share_notification_reactions"}},
  };
  for (std::size_t i = 0; i < joins.size(); ++i) {
    EXPECT_EQ(joins[i].payload["config"]["postgres_changes"], json::array({bindings[i]})) << joins[i].topic;
    EXPECT_EQ(joins[i].payload.value("access_token", json()), "header.payload.signature") << joins[i].topic;
  }
  const auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].header("apikey"), "production-anon-key");
  EXPECT_THAT(lines(), Contains("Realtime connected for org=<private>, account=<private>"));
  EXPECT_EQ(lines().back(), "Realtime disconnected");
}

// The client is made for the project of the target at each connect, with the settings live
// updates rely on; staging and the local server share the development project.
TEST_F(RealtimeManagerTest, EachTargetConnectsToItsProjectWithItsKeyAndTheClientSettings) {
  fakes::FakeChannelServer development;
  struct Case {
    BackendTarget target;
    const fakes::FakeChannelServer* expected;
    std::string key;
  };
  const std::vector<Case> cases{{BackendTarget::production, &server, "production-anon-key"},
                                {BackendTarget::staging, &development, "development-anon-key"},
                                {BackendTarget::local, &development, "development-anon-key"}};
  auto manager = makeManager(projectsOn(server, development));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(rawValue(c.target)));
    target = c.target;
    const auto before = c.expected->upgrades().size();
    runMain([&]() -> core::awaitable<void> {
      auto connecting = connectTo(manager, org, account);
      co_await std::move(connecting);
      EXPECT_TRUE(manager->isConnected.get());
      auto disconnecting = manager->disconnect();
      co_await std::move(disconnecting);
    });
    const auto upgrades = c.expected->upgrades();
    ASSERT_EQ(upgrades.size(), before + 1);
    EXPECT_EQ(upgrades.back().header("apikey"), c.key);
    ASSERT_EQ(madeClients.size(), i + 1);
    const auto& made = madeClients.back();
    EXPECT_EQ(made.url, c.expected->httpURL() + "/realtime/v1");
    EXPECT_EQ(helpers::dictionary(made.options.headers), (helpers::HTTPFieldDictionary{{"apikey", c.key}}));
    EXPECT_EQ(made.options.heartbeatInterval, 25);
    EXPECT_EQ(made.options.reconnectDelay, 7);
    EXPECT_EQ(made.options.timeoutInterval, 10);
    EXPECT_EQ(made.options.maxRetryAttempts, 5);
    EXPECT_TRUE(made.options.connectOnSubscribe);
    EXPECT_TRUE(made.options.disconnectOnSessionLoss);
    EXPECT_TRUE(made.options.accessToken.has_value());
    EXPECT_FALSE(made.options.logLevel.has_value());
    EXPECT_FALSE(made.options.fetch.has_value());
    EXPECT_EQ(made.options.logger, nullptr);
  }
  drainMain();
}

// The guards in their order: the connected key does nothing and says nothing; a connect while
// another subscribes is dropped with the line for its key; no token leaves the old connection.
TEST_F(RealtimeManagerTest, GuardsTurnAwayConnectsThatMustNotSubscribe) {
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    auto first = connectTo(manager, org, account);
    co_await std::move(first);
    EXPECT_TRUE(manager->isConnected.get());

    logs.clear();
    auto again = connectTo(manager, org, account);
    co_await std::move(again);
    EXPECT_THAT(lines(), ElementsAre());

    // No token: an error, and the connection to the old key stays as it was.
    token.setValue(std::nullopt);
    auto tokenless = connectTo(manager, "org-2", account);
    co_await std::move(tokenless);
    EXPECT_THAT(lines(), ElementsAre("Cannot connect Realtime - no auth token"));
    EXPECT_TRUE(manager->isConnected.get());
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{org, account}));
    EXPECT_EQ(manager->channels().size(), 5u);
    EXPECT_TRUE(eventsNamed(server, "phx_leave").empty());

    // A connect that holds its joins: the next ones meet the in-progress guard.
    token.setValue(std::string("header.payload.signature"));
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
    server.setJoinScript({.kind = fakes::JoinScript::Kind::silent});
    logs.clear();
    auto held = core::spawn(core::mainExecutor(), [manager] { return connectTo(manager, "org-3", account); });
    auto firstJoin = join(5);
    co_await std::move(firstJoin);
    auto same = connectTo(manager, "org-3", account);
    co_await std::move(same);
    auto other = connectTo(manager, "org-4", account);
    co_await std::move(other);
    EXPECT_THAT(lines(), ElementsAre("Realtime connect already in progress for org=<private>, account=<private>",
                                     "Realtime connect already in progress, skipping org=<private>, account=<private>"));
    auto ending = manager->disconnect();
    co_await std::move(ending);
    auto heldEnds = held.value();
    co_await std::move(heldEnds);
  });
  drainMain();
  EXPECT_EQ(eventsNamed(server, "phx_join").size(), 6u) << "no join for the turned-away connects";
}

// A failed third join: channels 1 and 2, already joined, are left at the service, the client is
// closed, and a reconnect to the same key waits 1 second.
TEST_F(RealtimeManagerTest, AFailedThirdJoinRemovesTheJoinedChannelsAndSchedulesAReconnect) {
  joinAttempts = 1;
  server.setJoinScript({.kind = fakes::JoinScript::Kind::silent});
  auto manager = makeManager();
  const auto topics = topicsFor(org, account);
  runMain([&]() -> core::awaitable<void> {
    auto connecting = core::spawn(core::mainExecutor(), [manager] { return connectTo(manager, org, account); });
    auto join1 = join(0);
    acceptJoin(co_await std::move(join1));
    auto join2 = join(1);
    acceptJoin(co_await std::move(join2));
    auto join3 = join(2);
    const auto third = co_await std::move(join3);
    EXPECT_EQ(third.topic, topics[2]);
    // The client's heartbeat and the third join's time-out.
    auto timing = until([&] { return clock->pendingSleeps() == 2; });
    co_await std::move(timing);
    auto timeout = advance(10);
    co_await std::move(timeout);
    auto done = connecting.value();
    co_await std::move(done);

    EXPECT_FALSE(manager->isConnected.get());
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_TRUE(manager->channels().empty());
    EXPECT_EQ(manager->listenTaskCount(), 0u);
    EXPECT_EQ(manager->realtimeClient(), nullptr);
    EXPECT_TRUE(manager->hasPendingReconnect());
    EXPECT_EQ(manager->reconnectAttempts(), 1);
  });
  drainMain();
  EXPECT_THAT(topicsOf(eventsNamed(server, "phx_leave")), ElementsAre(topics[0], topics[1]));
  EXPECT_THAT(lines(), ElementsAre("Realtime subscribe failed: <private>", "Realtime disconnected",
                                   "Scheduling Realtime reconnect in 1.000000s (attempt 1/8)"));
}

// A sign-out while the joins run: the connect ends without counting itself connected and without
// a reconnect, and leaves no channel, task, socket or pending sleep behind.
TEST_F(RealtimeManagerTest, ADisconnectDuringTheJoinsAbortsTheConnect) {
  server.setJoinScript({.kind = fakes::JoinScript::Kind::silent});
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    auto connecting = core::spawn(core::mainExecutor(), [manager] { return connectTo(manager, org, account); });
    auto join1 = join(0);
    acceptJoin(co_await std::move(join1));
    auto join2 = join(1);
    co_await std::move(join2);
    token.setValue(std::nullopt);
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
    auto done = connecting.value();
    co_await std::move(done);

    EXPECT_FALSE(manager->isConnected.get());
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_FALSE(manager->connectedKey().has_value());
    EXPECT_TRUE(manager->channels().empty());
    EXPECT_EQ(manager->listenTaskCount(), 0u);
    EXPECT_EQ(manager->realtimeClient(), nullptr);
    EXPECT_FALSE(manager->hasPendingReconnect());
    auto closed = until([&] { return server.openConnections() == 0 && clock->pendingSleeps() == 0; });
    co_await std::move(closed);
    // Time passing changes nothing: no join goes on, nothing reconnects.
    auto later = advance(120);
    co_await std::move(later);
  });
  drainMain();
  EXPECT_EQ(eventsNamed(server, "phx_join").size(), 2u);
  // The two lines come from two tasks, in either order.
  EXPECT_THAT(lines(), ::testing::UnorderedElementsAre("Realtime disconnected", "Realtime connect aborted"));
}

// One subscription set at a time: a connect for a third key that comes while a connect for a
// second key is still tearing the first connection down is turned away, and made once the second
// connect has ended.
TEST_F(RealtimeManagerTest, AConnectDuringAnotherConnectsTeardownWaitsForItsEnd) {
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    auto first = connectTo(manager, org, account);
    co_await std::move(first);
    logs.clear();
    auto second = core::spawn(core::mainExecutor(), [manager] { return connectTo(manager, "org-2", account); });
    // The second connect no longer counts the old connection: it has begun tearing it down, and
    // waits for the service to confirm the removals.
    auto tearingDown = until([&] { return !manager->isConnected.get(); });
    co_await std::move(tearingDown);
    EXPECT_EQ(countLines("Realtime disconnected"), 0u);
    auto third = connectTo(manager, "org-3", account);
    co_await std::move(third);
    EXPECT_TRUE(manager->isConnecting());
    auto done = second.value();
    co_await std::move(done);
    // The connect asked for meanwhile begins in a job of its own, queued as the second ended.
    co_await core::yield();
    auto settled = until([&] { return !manager->isConnecting(); });
    co_await std::move(settled);
    EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{"org-3", account}));
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
  });
  drainMain();
  EXPECT_THAT(lines(), Contains("Realtime connect already in progress, skipping org=<private>, account=<private>"));
  std::vector<std::string> expected;
  for (const auto* orgId : {org, "org-2", "org-3"}) {
    for (const auto& topic : topicsFor(orgId, account)) expected.push_back(topic);
  }
  EXPECT_THAT(topicsOf(eventsNamed(server, "phx_join")), ElementsAreArray(expected));
  EXPECT_EQ(countLines("Realtime channel dropped, will reconnect"), 0u);
  EXPECT_EQ(server.upgrades().size(), 3u) << "a new client for each new key";
}

// The menu bar moves to another organisation while the previous one's joins still run: the newest
// organisation asked for is connected once the running connect ends, whether it succeeded or
// failed (then without a reconnect to the organisation left), and nothing follows when the user
// came back to the organisation being connected.
TEST_F(RealtimeManagerTest, TheNewestKeyAskedForDuringAConnectIsConnectedWhenItEnds) {
  struct Case {
    std::string name;
    std::vector<std::string> askedMeanwhile;
    bool firstJoinTimesOut;
    std::string connectedOrg;
    std::vector<std::string> joinedOrgs;  // whose five channels joined, in order
  };
  const std::vector<Case> cases{
      {"the running connect succeeds", {"org-2"}, false, "org-2", {org, "org-2"}},
      {"the running connect fails", {"org-2"}, true, "org-2", {"org-2"}},
      {"several asked, the newest wins", {"org-2", "org-3"}, false, "org-3", {org, "org-3"}},
      {"back to the organisation being connected", {"org-2", org}, false, org, {org}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setJoinScript({.kind = fakes::JoinScript::Kind::silent});
    joinAttempts = c.firstJoinTimesOut ? std::optional<std::int64_t>(1) : std::nullopt;
    const auto joinsBefore = eventsNamed(server, "phx_join").size();
    logs.clear();
    auto manager = makeManager();
    runMain([&]() -> core::awaitable<void> {
      auto first = core::spawn(core::mainExecutor(), [manager] { return connectTo(manager, org, account); });
      auto firstJoin = join(joinsBefore);
      const auto held = co_await std::move(firstJoin);
      for (const auto& orgId : c.askedMeanwhile) {
        auto asking = connectTo(manager, orgId, account);
        co_await std::move(asking);
      }
      EXPECT_EQ(manager->connectingKey(), (RealtimeManager::ConnectionKey{org, account}));
      server.setJoinScript({});
      if (c.firstJoinTimesOut) {
        // The client's heartbeat and the join's time-out.
        auto timing = until([&] { return clock->pendingSleeps() == 2; });
        co_await std::move(timing);
        auto timeout = advance(10);
        co_await std::move(timeout);
      } else {
        acceptJoin(held);
      }
      auto ended = first.value();
      co_await std::move(ended);
      co_await core::yield();
      auto settled = until([&] { return !manager->isConnecting(); });
      co_await std::move(settled);
      EXPECT_TRUE(manager->isConnected.get());
      EXPECT_EQ(manager->connectedKey(), (RealtimeManager::ConnectionKey{c.connectedOrg, account}));
      EXPECT_FALSE(manager->hasPendingReconnect());
      auto disconnecting = manager->disconnect();
      co_await std::move(disconnecting);
    });
    drainMain();
    std::vector<std::string> expected;
    if (c.firstJoinTimesOut) expected.push_back(topicsFor(org, account)[0]);
    for (const auto& orgId : c.joinedOrgs) {
      for (const auto& topic : topicsFor(orgId, account)) expected.push_back(topic);
    }
    const auto joins = topicsOf(eventsNamed(server, "phx_join"));
    EXPECT_THAT(std::vector<std::string>(joins.begin() + static_cast<std::ptrdiff_t>(joinsBefore), joins.end()),
                ElementsAreArray(expected));
    EXPECT_EQ(countLines("Scheduling Realtime reconnect in 1.000000s (attempt 1/8)"), 0u);
  }
}

// Ids go into the row filters as they are: one that could reshape a filter never connects.
TEST_F(RealtimeManagerTest, IdsThatCouldReshapeAFilterAreNotConnected) {
  const std::vector<std::string> unusable{"",         "a,b",       "in.(x",      "x)",        "a b",
                                          "a\tb",     "a\nb",      std::string("a\0b", 3), "a\x01",
                                          "a\x7f",    "a\xc2\xa0" "b", "a\xe3\x80\x80", "\xc2\x85", "\xff"};
  auto manager = makeManager();
  runMain([&]() -> core::awaitable<void> {
    for (const auto& id : unusable) {
      for (const auto& key : {RealtimeManager::ConnectionKey{id, account}, RealtimeManager::ConnectionKey{org, id}}) {
        auto connecting = core::spawn(core::mainExecutor(), [manager, key] {
          return connectTo(manager, key.orgId, key.accountId);
        });
        // Turned away at once; a connect that went on would still be subscribing.
        auto settled = until([&] { return connecting.isFinished() || manager->isConnecting(); });
        co_await std::move(settled);
        EXPECT_FALSE(manager->isConnecting()) << testing::PrintToString(id);
        if (manager->isConnecting()) {
          auto stopping = manager->disconnect();
          co_await std::move(stopping);
        }
        auto done = connecting.value();
        co_await std::move(done);
      }
    }
  });
  drainMain();
  EXPECT_EQ(countLines("Cannot connect Realtime - org or account id is not usable in a filter"), 2 * unusable.size());
  EXPECT_EQ(lines().size(), 2 * unusable.size());
  EXPECT_TRUE(server.upgrades().empty());
  EXPECT_TRUE(madeClients.empty());

  const std::vector<std::string> usable{"acct-1", "6F9619FF-8B86-D011-B42D-00CF4FC964FF", "org_42", "usér", "a.b"};
  for (const auto& id : usable) EXPECT_TRUE(RealtimeManager::isUsableFilterValue(id)) << id;
  for (const auto& id : unusable) EXPECT_FALSE(RealtimeManager::isUsableFilterValue(id)) << id;
}

}  // namespace
}  // namespace pelk::test
