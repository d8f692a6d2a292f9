#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeClientV2.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::realtime {
namespace {

// Waits until `stream` yields `wanted` (or ends).
template <class T>
core::awaitable<bool> waitFor(core::AsyncStream<T> stream, T wanted) {
  auto iterator = stream.makeAsyncIterator();
  for (;;) {
    auto next = co_await iterator.next();
    if (!next) co_return false;
    if (*next == wanted) co_return true;
  }
}

// The client on real sockets and its own threads, against the fake channel service on
// 127.0.0.1: only the waits of the client (reconnect delay, heartbeats) are driven, by the manual
// clock.
class RealtimeClientV2EndToEnd : public ::testing::Test {
 protected:
  std::shared_ptr<RealtimeClientV2> makeClient(const fakes::FakeChannelServer& server) const {
    RealtimeClientOptions options(helpers::HTTPFieldDictionary{{"apiKey", "anon-key"}});
    return RealtimeClientV2::make(*core::URL::parse(server.httpURL() + "/realtime/v1"), options);
  }

  // The client sleeps on the manual clock from threads of its own: time may move only once it
  // waits for it (nothing else sleeps in these tests).
  core::awaitable<void> untilSleeping() {
    while (clock->pendingSleeps() == 0) co_await core::yield();
  }

  // Lets the reconnect delay pass, once: time must not run on past the new connection's
  // heartbeats. Returns when the client is connected again.
  core::awaitable<void> passTheReconnectDelay(std::shared_ptr<RealtimeClientV2> client) {
    auto connected = core::spawn(core::mainExecutor(), [client] {
      return waitFor(client->statusChange(), RealtimeClientStatus::connected);
    });
    auto waitingForDelay = untilSleeping();
    co_await std::move(waitingForDelay);
    auto delay = clock->advance(core::seconds(7));
    co_await std::move(delay);
    auto connecting = connected.value();
    co_await std::move(connecting);
  }

  // The channel's join of the new connection (its second) reaches the server, and the channel
  // reads "subscribed" again. The channel went "subscribing" before that join left, so
  // "subscribed" now means joined again.
  static core::awaitable<void> expectRejoined(fakes::FakeChannelServer& server,
                                              std::shared_ptr<RealtimeChannelV2> channel) {
    auto rejoin = server.waitForMessage(fakes::isEvent(channel->topic(), "phx_join"), 1);
    auto secondJoin = co_await rejoin.value();
    EXPECT_TRUE(secondJoin.has_value());
    auto rejoined = waitFor(channel->statusChange(), RealtimeChannelStatus::subscribed);
    const bool sawRejoin = co_await std::move(rejoined);
    EXPECT_TRUE(sawRejoin);
  }

  std::shared_ptr<pelk::test::ManualClock> clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
};

TEST_F(RealtimeClientV2EndToEnd, JoinsReceivesAndComesBackAfterTheServerClosesTheConnection) {
  fakes::FakeChannelServer server;
  test::runMain([&]() -> core::awaitable<void> {
    auto client = makeClient(server);
    auto room = client->channel("room");
    auto pings = room->broadcastStream("ping");
    auto pingIterator = pings.makeAsyncIterator();

    auto subscribing = room->subscribeWithError();
    co_await std::move(subscribing);
    EXPECT_EQ(room->status(), RealtimeChannelStatus::subscribed);
    EXPECT_EQ(client->status(), RealtimeClientStatus::connected);
    const auto upgrades = server.upgrades();
    EXPECT_EQ(upgrades.size(), 1u);

    server.sendToTopic("realtime:room", "broadcast", {{"type", "broadcast"}, {"event", "ping"}, {"payload", {{"n", 1}}}});
    auto first = co_await pingIterator.next();
    EXPECT_TRUE(first.has_value());

    auto disconnected = waitFor(client->statusChange(), RealtimeClientStatus::disconnected);
    server.closeConnections(4000, "bye");
    const bool sawDisconnect = co_await std::move(disconnected);
    EXPECT_TRUE(sawDisconnect);
    auto reconnecting = passTheReconnectDelay(client);
    co_await std::move(reconnecting);
    EXPECT_EQ(server.upgrades().size(), 2u);
    auto rejoining = expectRejoined(server, room);
    co_await std::move(rejoining);

    server.sendToTopic("realtime:room", "broadcast", {{"type", "broadcast"}, {"event", "ping"}, {"payload", {{"n", 2}}}});
    auto second = co_await pingIterator.next();
    EXPECT_TRUE(second.has_value());

    client->disconnect();
    EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  });
  pelk::test::drainMain();
}

// What a hostile or broken service may send: a frame that is no message and a binary frame cost
// only themselves; a text over 16 MiB (closed with 1009) and a close whose reason is not UTF-8
// cost the connection, after which the client comes back and joins again.
TEST_F(RealtimeClientV2EndToEnd, HostileFramesCostOnlyThemselvesAndAnOversizedOneTheConnection) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeChannelServer&)> send;
    bool reconnects;
  };
  const Case cases[] = {
      {"garbage text", [](auto& server) { server.sendText("{\"topic\": 5, garbage"); }, false},
      {"a message of no shape", [](auto& server) { server.sendText("[1, 2, 3]"); }, false},
      {"binary", [](auto& server) { server.sendBinary(std::string("\x00\xff\x10", 3)); }, false},
      {"a text over 16 MiB", [](auto& server) { server.sendText(std::string(16 * 1024 * 1024 + 1, 'x')); }, true},
      {"a close reason that is not UTF-8", [](auto& server) { server.closeConnections(4000, "\xff\xfe"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeChannelServer server;
    test::runMain([&]() -> core::awaitable<void> {
      auto client = makeClient(server);
      auto room = client->channel("room");
      auto pings = room->broadcastStream("ping");
      auto pingIterator = pings.makeAsyncIterator();
      auto subscribing = room->subscribeWithError();
      co_await std::move(subscribing);

      auto disconnected = core::spawn(core::mainExecutor(), [client] {
        return waitFor(client->statusChange(), RealtimeClientStatus::disconnected);
      });
      c.send(server);
      if (c.reconnects) {
        const bool sawDisconnect = co_await disconnected.value();
        EXPECT_TRUE(sawDisconnect);
        auto reconnecting = passTheReconnectDelay(client);
        co_await std::move(reconnecting);
        auto rejoining = expectRejoined(server, room);
        co_await std::move(rejoining);
      }
      server.sendToTopic("realtime:room", "broadcast", {{"type", "broadcast"}, {"event", "ping"}, {"payload", {{"n", 1}}}});
      auto ping = co_await pingIterator.next();
      EXPECT_TRUE(ping.has_value());
      EXPECT_EQ(server.upgrades().size(), c.reconnects ? 2u : 1u);
      EXPECT_EQ(client->status(), RealtimeClientStatus::connected);
      disconnected.cancel();
      client->disconnect();
    });
    pelk::test::drainMain();
  }
}

// Three channels with change streams; the service stops mid-session and comes back on the same
// port. Every channel joins again and every change sent after that reaches its stream once.
TEST_F(RealtimeClientV2EndToEnd, EveryChannelComesBackAfterTheServiceRestarts) {
  auto server = std::make_unique<fakes::FakeChannelServer>();
  const auto port = server->port();
  test::runMain([&]() -> core::awaitable<void> {
    auto client = makeClient(*server);
    const std::vector<std::string> names{"a", "b", "c"};
    std::vector<std::shared_ptr<RealtimeChannelV2>> channels;
    std::vector<core::AsyncStream<InsertAction>> streams;
    for (const auto& name : names) {
      channels.push_back(client->channel(name));
      streams.push_back(channels.back()->postgresChange<InsertAction>("public", "items_" + name));
    }
    std::vector<core::AsyncStream<InsertAction>::Iterator> changes;
    for (auto& stream : streams) changes.push_back(stream.makeAsyncIterator());
    for (auto& channel : channels) {
      auto subscribing = channel->subscribeWithError();
      co_await std::move(subscribing);
    }

    // Sends one change to each channel and reads what each stream gets next.
    auto roundTrip = [&](int n) -> core::awaitable<void> {
      for (std::size_t i = 0; i < names.size(); ++i) {
        server->emitChange("realtime:" + names[i], "INSERT", "items_" + names[i], {{"n", n}});
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        auto next = co_await changes[i].next();
        EXPECT_TRUE(next.has_value()) << names[i];
        if (next) {
          EXPECT_EQ(next->record, (helpers::JSONObject{{"n", n}})) << names[i];
        }
      }
    };
    auto trip1 = roundTrip(1);
    co_await std::move(trip1);

    auto disconnected = waitFor(client->statusChange(), RealtimeClientStatus::disconnected);
    server.reset();
    const bool sawDisconnect = co_await std::move(disconnected);
    EXPECT_TRUE(sawDisconnect);
    // Pushed while the service is away: kept until the connection is back.
    auto tracking = channels[0]->track(helpers::JSONObject{{"user", "u1"}});
    co_await std::move(tracking);
    server = std::make_unique<fakes::FakeChannelServer>(port);
    // Ids the first server never gave: changes reach the streams only through the new bindings.
    server->setNextBindingId(100);

    auto reconnecting = passTheReconnectDelay(client);
    co_await std::move(reconnecting);

    auto joins = server->waitForMessage([](const fakes::ChannelMessage& m) { return m.event == "phx_join"; }, 2);
    auto thirdJoin = co_await joins.value();
    EXPECT_TRUE(thirdJoin.has_value());
    for (auto& channel : channels) {
      auto joined = waitFor(channel->statusChange(), RealtimeChannelStatus::subscribed);
      const bool sawJoin = co_await std::move(joined);
      EXPECT_TRUE(sawJoin);
    }
    // Each change once: the next one read is the next one sent.
    auto trip2 = roundTrip(2);
    co_await std::move(trip2);
    auto trip3 = roundTrip(3);
    co_await std::move(trip3);

    // Every channel joined again with a reference of the new connection, and the track went out
    // once.
    const auto messages = server->frameLog().messages();
    for (auto& channel : channels) {
      const auto join = std::find_if(messages.rbegin(), messages.rend(), [&](const fakes::ChannelMessage& m) {
        return m.topic == channel->topic() && m.event == "phx_join";
      });
      EXPECT_NE(join, messages.rend()) << channel->topic();
      if (join != messages.rend()) {
        EXPECT_EQ(join->joinRef, channel->joinRef()) << channel->topic();
      }
    }
    const auto tracks = std::count_if(messages.begin(), messages.end(), [](const fakes::ChannelMessage& m) {
      return m.topic == "realtime:a" && m.event == "presence";
    });
    EXPECT_EQ(tracks, 1);
    client->disconnect();
  });
  pelk::test::drainMain();
}

// A service that stops answering heartbeats is left at the next beat, and the channel joins
// again on the new connection.
TEST_F(RealtimeClientV2EndToEnd, ASilentHeartbeatEndsInReconnectionAndRejoin) {
  fakes::FakeChannelServer server;
  test::runMain([&]() -> core::awaitable<void> {
    auto client = makeClient(server);
    auto room = client->channel("room");
    auto subscribing = room->subscribeWithError();
    co_await std::move(subscribing);
    server.setHeartbeatScript(fakes::HeartbeatScript::silent);

    // Each step runs on another thread: time moves on only once the client waits for it again.
    auto waitingForBeat = untilSleeping();
    co_await std::move(waitingForBeat);
    auto beat = clock->advance(core::seconds(25));
    co_await std::move(beat);
    auto sent = server.waitForMessage(fakes::isEvent("phoenix", "heartbeat"));
    auto heartbeat = co_await sent.value();
    EXPECT_TRUE(heartbeat.has_value());

    auto disconnected = waitFor(client->statusChange(), RealtimeClientStatus::disconnected);
    auto waitingForTimeout = untilSleeping();
    co_await std::move(waitingForTimeout);
    auto timeout = clock->advance(core::seconds(25));
    co_await std::move(timeout);
    const bool sawDisconnect = co_await std::move(disconnected);
    EXPECT_TRUE(sawDisconnect);
    EXPECT_EQ(client->heartbeatStatus(), HeartbeatStatus::timeout);

    server.setHeartbeatScript(fakes::HeartbeatScript::ok);
    auto reconnecting = passTheReconnectDelay(client);
    co_await std::move(reconnecting);
    EXPECT_EQ(server.upgrades().size(), 2u);

    auto rejoining = expectRejoined(server, room);
    co_await std::move(rejoining);
    client->disconnect();
  });
  pelk::test::drainMain();
}

}  // namespace
}  // namespace pelk::realtime
