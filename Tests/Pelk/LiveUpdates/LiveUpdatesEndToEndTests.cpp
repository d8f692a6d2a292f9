// The live updates as a signed-in user meets them: the application's authentication manager
// signed in through the fake service with a JSON Web Token kept in the Secret Service, the bridge
// posting desktop notifications to a notification server on a private bus, and the realtime
// manager wired as the composition root wires it, talking to a fake channel service that the fake
// service publishes its row changes to. Every delay runs on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr const char* org = "org-ada";
constexpr const char* account = "user-ada";  // the sample data's user, the token's "account_id"

std::string schedulingLine(int delay, int attempt) {
  return "Scheduling Realtime reconnect in " + std::to_string(delay) + ".000000s (attempt " + std::to_string(attempt) +
         "/8)";
}

class LiveUpdatesEndToEndTest : public ::testing::Test {
 protected:
  struct Posted {
    std::string name;
    core::Duration at;
  };
  struct TimedLine {
    std::string line;
    core::Duration at;
  };

  void SetUp() override {
    service.setAccessTokenForm(fakes::AccessTokenForm::jwt);
    service.setChangeSink(channelServer->changeSink());
    services.emplace(home, std::make_shared<desktop::LibsecretStore>(),
                     std::make_shared<desktop::DesktopNotifications>(bus.address()),
                     RealtimeProjects{.production = {channelServer->httpURL(), "production-anon-key"},
                                      .development = {channelServer->httpURL(), "development-anon-key"}});
    services->useLocalBackend(service.port());
    realtime = services->realtime;
    for (const auto name : {AppNotificationName::sessionStateChanged, AppNotificationName::shareNotificationsChanged}) {
      observers.push_back(core::NotificationCenter::defaultCenter().addObserver(
          std::string(name), [this, name = std::string(name)] { posted.push_back({name, clock->now()}); }));
    }
    // The time of each of the manager's lines, as the manual clock read when it was written.
    sink = core::Logger::addSink([this](const core::LogRecord& record) {
      if (record.category != "RealtimeManager") return;
      std::lock_guard lock(timedMutex);
      timedLines.push_back({record.message, clock->now()});
    });

    // Signed in as the application is after the browser's callback, in Ada's organisation.
    runMain([this]() -> core::awaitable<void> {
      bridge = services->makeBridge();
      auth = services->makeAuthManager(bridge, std::make_shared<RecordingWebDataStore>(webEvents), authClock);
      auto signingIn = auth->handleCallback(service.identity().callbackURL());
      co_await std::move(signingIn);
      bridge->setActiveOrg(nlohmann::json{{"orgId", org}, {"orgSlug", "ada"}});
    });
    storedToken = services->keychain->read(AuthManager::tokenKey);
    ASSERT_TRUE(storedToken.has_value()) << "the sign-in stored no token in the Secret Service";
    ASSERT_EQ(RealtimeManager::accountIdFromToken(*storedToken), std::optional<std::string>(account));

    // The menu bar connects for the bridge's organisation and the token's account.
    runMain([this]() -> core::awaitable<void> {
      const auto orgId = bridge->activeOrgId.get().value_or("");
      const auto accountId = RealtimeManager::accountIdFromToken(services->keychain->read(AuthManager::tokenKey).value_or(""));
      auto connecting = realtime->connect(orgId, accountId.value_or(""));
      co_await std::move(connecting);
    });
    ASSERT_TRUE(realtime->isConnected.get());
  }

  void TearDown() override {
    runMain([this]() -> core::awaitable<void> {
      auto ending = realtime->disconnect();
      co_await std::move(ending);
    });
    drainMain();
    core::Logger::removeSink(sink);
    observers.clear();
    const std::weak_ptr<AuthManager> weakAuth = auth;
    auth.reset();
    EXPECT_TRUE(iterateMainUntil([&] { return weakAuth.expired(); })) << "a task still holds the manager";
    bridge.reset();
    realtime.reset();
    services.reset();
    drainMain();
  }

  static std::vector<std::string> topics() {
    const std::string both = std::string(org) + "-" + account;
    return {"realtime:collab-sessions-" + std::string(org), "realtime:share-notification-inserts-" + both,
            "realtime:share-notification-target-changes-" + both, "realtime:share-notification-actor-changes-" + both,
            "realtime:share-notification-reactions-" + both};
  }

  std::vector<std::string> lines() const { return logs.messages("RealtimeManager"); }
  std::size_t countLines(const std::string& line) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  // When the manager wrote `line` for the `nth` (0-based) time.
  std::optional<core::Duration> timeOf(const std::string& line, std::size_t nth = 0) {
    std::lock_guard lock(timedMutex);
    for (const auto& timed : timedLines) {
      if (timed.line == line && nth-- == 0) return timed.at;
    }
    return std::nullopt;
  }
  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    for (const auto& post : posted) names.push_back(post.name);
    return names;
  }
  // The topics of the server's messages with this event, in order.
  static std::vector<std::string> topicsOf(const fakes::FakeChannelServer& server, const std::string& event) {
    std::vector<std::string> result;
    for (const auto& message : server.frameLog().messages()) {
      if (message.event == event) result.push_back(message.topic);
    }
    return result;
  }

  // Waits (yielding to the main executor) until `done` holds.
  static core::awaitable<void> until(std::function<bool()> done) {
    while (!done()) co_await core::yield();
  }
  core::awaitable<void> untilLogged(std::string line, std::size_t times = 1) {
    auto waiting = until([this, line, times] { return countLines(line) >= times; });
    co_await std::move(waiting);
  }
  core::awaitable<void> advance(double seconds) {
    auto advancing = clock->advance(core::seconds(seconds));
    co_await std::move(advancing);
  }
  core::awaitable<void> advanceTo(core::Duration at) {
    auto advancing = clock->advanceTo(at);
    co_await std::move(advancing);
  }
  // Moves the clock a second at a time until the manager writes `line`; returns when it did.
  core::awaitable<core::Duration> stepUntilLogged(std::string line, std::size_t times = 1) {
    for (int step = 0; step < 600 && countLines(line) < times; ++step) {
      auto stepping = advance(1);
      co_await std::move(stepping);
    }
    EXPECT_EQ(countLines(line), times) << line;
    co_return timeOf(line, times - 1).value_or(core::Duration{});
  }
  // The `nth` (0-based) message on `server` that matches, waited for off the main executor.
  static core::awaitable<fakes::ChannelMessage> message(const fakes::FakeChannelServer& server,
                                                        fakes::ChannelFrameLog::Predicate matches, std::size_t nth) {
    auto task = server.waitForMessage(std::move(matches), nth);
    auto waiting = task.value();
    auto found = co_await std::move(waiting);
    EXPECT_TRUE(found.has_value()) << "message " << nth << " never came";
    co_return found.value_or(fakes::ChannelMessage{});
  }
  static bool isJoin(const fakes::ChannelMessage& message) { return message.event == "phx_join"; }

  TemporaryHome home;
  LogCapture logs;
  // The live updates sleep on the shared clock; the authentication manager's proactive refresh
  // sleeps on a clock of its own that never moves, so every sleep counted here is the live updates'.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SharedClockOverride clockOverride{clock};
  std::shared_ptr<ManualClock> authClock = std::make_shared<ManualClock>();
  fakes::PrivateSessionBus bus;
  fakes::FakeNotificationServer notificationServer{{.busAddress = bus.address()}};
  fakes::FakeService service;
  std::unique_ptr<fakes::FakeChannelServer> channelServer = std::make_unique<fakes::FakeChannelServer>();
  std::optional<TestServices> services;
  std::shared_ptr<std::vector<std::string>> webEvents = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<BridgeManager> bridge;
  std::shared_ptr<AuthManager> auth;
  std::shared_ptr<RealtimeManager> realtime;
  std::optional<std::string> storedToken;

  std::vector<core::NotificationCenter::Observer> observers;
  std::vector<Posted> posted;  // main executor only
  std::mutex timedMutex;
  std::vector<TimedLine> timedLines;
  core::Logger::SinkId sink = 0;
};

// The five channels joined with the token from the Secret Service; a colleague's share becomes one
// "Shared with you" at the notification server and one refresh a second later; a call ending in
// the organisation becomes one session refresh two seconds later.
TEST_F(LiveUpdatesEndToEndTest, ChangesAtTheServiceBecomeNotificationsAfterTheirDebounce) {
  const auto joins = channelServer->frameLog().messages();
  std::vector<std::string> joinedTopics;
  for (const auto& join : joins) {
    if (join.event != "phx_join") continue;
    joinedTopics.push_back(join.topic);
    EXPECT_EQ(join.payload.value("access_token", ""), *storedToken) << join.topic;
  }
  EXPECT_THAT(joinedTopics, ElementsAreArray(topics()));

  runMain([&]() -> core::awaitable<void> {
    const auto sharedAt = clock->now();
    service.applyChange({"INSERT",
                         "org_share_notifications",
                         {{"id", "share-live-1"},
                          {"org_id", org},
                          {"target_id", account},
                          {"actor_id", "user-babbage"},
                          {"title", "Roadmap"},
                          {"message", "Have a look"}}});
    auto shownAtServer = until([&] { return !notificationServer.calls().empty(); });
    co_await std::move(shownAtServer);
    auto almost = advance(0.999);
    co_await std::move(almost);
    EXPECT_THAT(postedNames(), IsEmpty());
    auto due = advance(0.001);
    co_await std::move(due);
    EXPECT_THAT(postedNames(), ElementsAre(std::string(AppNotificationName::shareNotificationsChanged)));
    if (!posted.empty()) {
      EXPECT_EQ(posted[0].at - sharedAt, core::seconds(1.0));
    }

    const auto endedAt = clock->now();
    service.applyChange({"UPDATE", "collab_sessions", {{"id", "session-1"}, {"status", "ended"}}});
    auto received = untilLogged("collab_sessions change received");
    co_await std::move(received);
    auto sessionAlmost = advance(1.999);
    co_await std::move(sessionAlmost);
    EXPECT_EQ(posted.size(), 1u);
    auto sessionDue = advance(0.001);
    co_await std::move(sessionDue);
    EXPECT_THAT(postedNames(), ElementsAre(std::string(AppNotificationName::shareNotificationsChanged),
                                           std::string(AppNotificationName::sessionStateChanged)));
    if (posted.size() == 2) {
      EXPECT_EQ(posted[1].at - endedAt, core::seconds(2.0));
    }

    // Nothing more comes of either change.
    auto later = advance(30);
    co_await std::move(later);
  });
  drainMain();
  EXPECT_EQ(posted.size(), 2u);
  const auto calls = notificationServer.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Shared with you");
  EXPECT_EQ(calls[0]["body"], "Roadmap\n\"Have a look\"");
}

// The service restarts on the same port: the client redials after its fixed 7 seconds and the
// five channels rejoin by themselves. The manager sees no drop: no line, no back-off, still
// connected, and changes flow through the new server.
TEST_F(LiveUpdatesEndToEndTest, ADroppedSocketIsRedialledByTheClientAndTheChannelsRejoin) {
  runMain([&]() -> core::awaitable<void> {
    const auto port = channelServer->port();
    channelServer.reset();
    channelServer = std::make_unique<fakes::FakeChannelServer>(port);
    service.setChangeSink(channelServer->changeSink());
    const auto client = realtime->realtimeClient();
    auto noticed = until([&] { return client->status() != realtime::RealtimeClientStatus::connected; });
    co_await std::move(noticed);
    // The reset that made it "disconnected" cancelled the heartbeat's sleep: the sleep now coming
    // is the wait before the redial.
    auto waiting = until([&] { return clock->pendingSleeps() == 1; });
    co_await std::move(waiting);
    auto almost = advance(6.999);
    co_await std::move(almost);
    EXPECT_THAT(channelServer->upgrades(), IsEmpty()) << "redialled before 7 s";
    auto due = advance(0.001);
    co_await std::move(due);
    auto lastJoin = message(*channelServer, isJoin, 4);
    co_await std::move(lastJoin);
    auto subscribed = until([&] {
      const auto channels = realtime->channels();
      return channels.size() == 5 && std::all_of(channels.begin(), channels.end(), [](const auto& channel) {
               return channel->status() == realtime::RealtimeChannelStatus::subscribed;
             });
    });
    co_await std::move(subscribed);
    EXPECT_EQ(channelServer->upgrades().size(), 1u);

    service.applyChange({"INSERT",
                         "org_share_notifications",
                         {{"id", "share-live-2"}, {"org_id", org}, {"target_id", account}, {"title", "After the restart"}}});
    auto shown = until([&] { return !notificationServer.calls().empty(); });
    co_await std::move(shown);
  });
  // The client rejoins its channels in its own order, not the manager's.
  EXPECT_THAT(topicsOf(*channelServer, "phx_join"), UnorderedElementsAreArray(topics()));
  EXPECT_TRUE(realtime->isConnected.get());
  EXPECT_EQ(realtime->reconnectAttempts(), 0);
  EXPECT_FALSE(realtime->hasPendingReconnect());
  for (const auto& line : lines()) {
    EXPECT_NE(line, "Realtime channel dropped, will reconnect");
    EXPECT_NE(line.rfind("Scheduling Realtime reconnect", 0), 0u) << line;
    EXPECT_NE(line, "Realtime disconnected");
  }
  const auto calls = notificationServer.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], "After the restart");
}

// The service closes the collab-session channel unasked: the manager drops the connection and
// reconnects to the same key a second later; with every join refused from then on, the next
// waits are 2 and 4 seconds.
TEST_F(LiveUpdatesEndToEndTest, AChannelTheServiceClosesIsReconnectedWithBackOff) {
  const auto collab = topics()[0];
  runMain([&]() -> core::awaitable<void> {
    logs.clear();
    channelServer->setJoinScript({.kind = fakes::JoinScript::Kind::error});
    channelServer->emitClose(collab);
    auto scheduled = untilLogged(schedulingLine(1, 1));
    co_await std::move(scheduled);
    EXPECT_THAT(lines(), ElementsAre("Realtime channel dropped, will reconnect", "Realtime disconnected",
                                     schedulingLine(1, 1)));
    auto first = timeOf(schedulingLine(1, 1)).value_or(core::Duration{});

    struct Wait {
      int delay;
      int attempt;
    };
    for (const Wait wait : {Wait{1, 1}, Wait{2, 2}, Wait{4, 3}}) {
      const auto attempting = static_cast<std::size_t>(wait.attempt);
      if (wait.attempt > 1) {
        auto stepping = stepUntilLogged(schedulingLine(wait.delay, wait.attempt));
        first = co_await std::move(stepping);
      }
      auto idle = until([&] { return realtime->hasPendingReconnect(); });
      co_await std::move(idle);
      auto almost = advanceTo(first + core::seconds(wait.delay - 0.001));
      co_await std::move(almost);
      EXPECT_EQ(countLines("Attempting Realtime reconnect"), attempting - 1) << "too early, at " << wait.delay;
      auto due = advanceTo(first + core::seconds(wait.delay));
      co_await std::move(due);
      auto attempted = untilLogged("Attempting Realtime reconnect", attempting);
      co_await std::move(attempted);
      EXPECT_EQ(timeOf("Attempting Realtime reconnect", attempting - 1), first + core::seconds(wait.delay));
      // The same key again: its first channel's join.
      auto join = message(*channelServer, isJoin, 5 + attempting - 1);
      auto joined = co_await std::move(join);
      EXPECT_EQ(joined.topic, collab);
    }
  });
  EXPECT_FALSE(realtime->isConnected.get());
  EXPECT_EQ(countLines("Realtime channel dropped, will reconnect"), 1u);
}

// Signing out ends the connection: not connected, a leave for each channel and the socket
// closed at the server, and no sleep of the live updates left on the clock.
TEST_F(LiveUpdatesEndToEndTest, SigningOutEndsTheConnectionAndLeavesNoSleep) {
  runMain([&]() -> core::awaitable<void> {
    auth->signOut();
    auto disconnected = untilLogged("Realtime disconnected");
    co_await std::move(disconnected);
    auto closed = until([&] { return channelServer->openConnections() == 0; });
    co_await std::move(closed);
    // Time for a cancelled sleep to leave the clock, without waiting for ever on one that stays.
    for (int i = 0; i < 1000 && clock->pendingSleeps() != 0; ++i) co_await core::yield();
    auto later = advance(120);
    co_await std::move(later);
  });
  EXPECT_FALSE(realtime->isConnected.get());
  EXPECT_FALSE(realtime->hasPendingReconnect());
  EXPECT_EQ(realtime->realtimeClient(), nullptr);
  EXPECT_EQ(realtime->listenTaskCount(), 0u);
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  auto left = topicsOf(*channelServer, "phx_leave");
  std::sort(left.begin(), left.end());
  auto expected = topics();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  // The client passes no close code, so its socket ends without a close frame: the close the
  // server sees is the connection ending (openConnections() above).
  EXPECT_EQ(channelServer->openConnections(), 0u);
  EXPECT_EQ(countLines("Realtime disconnected"), 1u);
  EXPECT_EQ(countLines("Attempting Realtime reconnect"), 0u);
  EXPECT_FALSE(services->keychain->read(AuthManager::tokenKey).has_value());
}

}  // namespace
}  // namespace pelk::test
