#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <set>
#include <stdexcept>

#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Tests/Sources/Realtime/RealtimeClientV2Fixture.h"

namespace pelk::realtime::test {
namespace {

using Status = RealtimeClientStatus;
using ChannelStatus = RealtimeChannelStatus;
using Messages = std::vector<RealtimeMessageV2>;

// The client with real channels; the test plays the server on the client's current socket.
class RealtimeClientV2ChannelTest : public RealtimeClientV2Test {
 protected:
  // Settles long enough for a join to travel from the channel through a connection attempt.
  core::awaitable<void> settleLong() {
    for (int i = 0; i < 4; ++i) co_await settle();
  }

  static Messages sent(const std::shared_ptr<InMemoryWebSocket>& socket, const std::string& event) {
    Messages found;
    for (auto& message : socket->sentMessages()) {
      if (message.event == event) found.push_back(message);
    }
    return found;
  }

  // Accepts every join on the current socket that has no answer yet.
  void acceptJoins() {
    auto socket = transport.lastSocket();
    const auto joins = sent(socket, "phx_join");
    for (std::size_t i = answeredJoins_[socket.get()]; i < joins.size(); ++i) {
      socket->receiveMessage(message(joins[i].ref, joins[i].topic, "phx_reply",
                                     {{"status", "ok"}, {"response", helpers::JSONObject{{"postgres_changes", helpers::JSONArray{}}}}}));
    }
    answeredJoins_[socket.get()] = joins.size();
  }

  core::awaitable<void> subscribe(std::shared_ptr<RealtimeChannelV2> channel) {
    auto subscribing = core::spawn(core::mainExecutor(), [channel] { return channel->subscribeWithError(); });
    co_await settleLong();
    acceptJoins();
    co_await settleLong();
    EXPECT_TRUE(subscribing.isFinished());
    EXPECT_EQ(channel->status(), ChannelStatus::subscribed);
  }

  struct RoomAndLobby {
    std::shared_ptr<RealtimeClientV2> client;
    std::shared_ptr<RealtimeChannelV2> room;
    std::shared_ptr<RealtimeChannelV2> lobby;
  };
  // A new client with two channels, "room" made and subscribed first, on one connection.
  core::awaitable<RoomAndLobby> subscribeRoomAndLobby() {
    RoomAndLobby made;
    made.client = makeClient();
    made.room = made.client->channel("room");
    made.lobby = made.client->channel("lobby");
    auto subscribingRoom = subscribe(made.room);
    co_await std::move(subscribingRoom);
    auto subscribingLobby = subscribe(made.lobby);
    co_await std::move(subscribingLobby);
    co_return made;
  }

  // The network drops the current socket, and the reconnect delay (7 s) passes.
  core::awaitable<void> loseTheConnectionForTheReconnectDelay() {
    transport.lastSocket()->receiveClose(1006, "Network connection lost");
    co_await advance(7);
  }

 private:
  std::map<const InMemoryWebSocket*, std::size_t> answeredJoins_;
};

std::vector<std::string> topics(const Messages& messages) {
  std::vector<std::string> result;
  for (const auto& message : messages) result.push_back(message.topic);
  return result;
}

TEST_F(RealtimeClientV2ChannelTest, AfterAReconnectionEveryChannelJoinsAgainOneAfterTheOther) {
  run([&]() -> core::awaitable<void> {
    auto subscribing = subscribeRoomAndLobby();
    const auto subscribed = co_await std::move(subscribing);
    const auto& [client, room, lobby] = subscribed;
    PELK_CO_ASSERT_EQ(transport.dialCount(), 1u);

    auto losing = loseTheConnectionForTheReconnectDelay();
    co_await std::move(losing);
    PELK_CO_ASSERT_EQ(transport.dialCount(), 2u);
    co_await settleLong();
    auto second = transport.lastSocket();
    // One join at a time: the second waits for the first's answer. References start again.
    auto joins = sent(second, "phx_join");
    EXPECT_EQ(topics(joins), std::vector<std::string>{"realtime:lobby"});
    EXPECT_EQ(joins.at(0).joinRef, "1");
    acceptJoins();
    co_await settleLong();
    EXPECT_EQ(topics(sent(second, "phx_join")), (std::vector<std::string>{"realtime:lobby", "realtime:room"}));
    acceptJoins();
    co_await settleLong();
    EXPECT_EQ(room->status(), ChannelStatus::subscribed);
    EXPECT_EQ(lobby->status(), ChannelStatus::subscribed);

    // A plain connect after a disconnect joins nothing by itself.
    client->disconnect();
    co_await connect(client);
    co_await settleLong();
    EXPECT_TRUE(sent(transport.lastSocket(), "phx_join").empty());
  });
}

// A rejoin under way when the user disconnects stops there: the channels after it would
// otherwise each connect the client again.
TEST_F(RealtimeClientV2ChannelTest, ADisconnectDuringTheRejoinLeavesTheClientDisconnected) {
  run([&]() -> core::awaitable<void> {
    auto subscribing = subscribeRoomAndLobby();
    const auto subscribed = co_await std::move(subscribing);
    const auto& client = subscribed.client;

    auto losing = loseTheConnectionForTheReconnectDelay();
    co_await std::move(losing);
    co_await settleLong();
    PELK_CO_ASSERT_EQ(transport.dialCount(), 2u);
    EXPECT_EQ(topics(sent(transport.lastSocket(), "phx_join")), std::vector<std::string>{"realtime:lobby"});

    client->disconnect();
    co_await advance(120);
    EXPECT_EQ(transport.dialCount(), 2u);
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(topics(sent(transport.lastSocket(), "phx_join")), std::vector<std::string>{"realtime:lobby"});
  });
}

// A channel's join that calls connect() while a reconnection is tearing the connection down
// finds the reconnection's attempt and waits for it, so the connection that follows joins the
// channels again. The join's thread is played by an I/O context the test runs inside the close of
// the old socket, the moment the reconnection has just reset the client.
TEST_F(RealtimeClientV2ChannelTest, AConnectWhileAReconnectionResetsTheClientStillRejoins) {
  boost::asio::io_context joinThread;
  std::optional<core::Task<void>> joinsConnect;
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    auto room = client->channel("room");
    co_await subscribe(room);
    transport.lastSocket()->setOnClose([&] {
      joinsConnect = core::spawn(joinThread.get_executor(), [client] { return client->connect(); });
      joinThread.poll();
    });

    client->reconnect();
    co_await settleLong();
    EXPECT_EQ(transport.dialCount(), 1u) << "dialled at once, with no reconnect delay";
    co_await advance(7);
    co_await settleLong();
    PELK_CO_ASSERT_EQ(transport.dialCount(), 2u);
    EXPECT_EQ(topics(sent(transport.lastSocket(), "phx_join")), std::vector<std::string>{"realtime:room"});
    acceptJoins();
    co_await settleLong();
    EXPECT_EQ(room->status(), ChannelStatus::subscribed);

    // The join's connect returns with the connection.
    joinThread.restart();
    joinThread.poll();
    PELK_CO_ASSERT_EQ(joinsConnect.has_value(), true);
    EXPECT_TRUE(joinsConnect->isFinished());
    client->disconnect();
  });
  joinThread.restart();
  joinThread.poll();
}

TEST_F(RealtimeClientV2ChannelTest, ANewTokenReachesOnlySubscribedChannelsAndAFailedReadChangesNothing) {
  std::optional<std::string> provided = "first";
  bool failing = false;
  auto options = this->options();
  options.accessToken = [&]() -> core::awaitable<std::optional<std::string>> {
    if (failing) throw std::runtime_error("keychain locked");
    co_return provided;
  };
  run([&]() -> core::awaitable<void> {
    auto client = makeClient(options);
    auto room = client->channel("room");
    auto lobby = client->channel("lobby");  // never joined
    co_await subscribe(room);
    auto socket = transport.lastSocket();

    auto tokenPushes = [&] { return sent(socket, "access_token"); };
    auto setAuth = [&]() -> core::awaitable<void> {
      auto setting = client->setAuth();
      co_await std::move(setting);
      co_await settleLong();
    };

    provided = "second";
    co_await setAuth();
    auto pushes = tokenPushes();
    PELK_CO_ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes.at(0).topic, "realtime:room");
    EXPECT_EQ(pushes.at(0).payload, (helpers::JSONObject{{"access_token", "second"}}));

    co_await setAuth();  // the same token again
    EXPECT_EQ(tokenPushes().size(), 1u);

    failing = true;
    co_await setAuth();
    EXPECT_EQ(tokenPushes().size(), 1u);
    EXPECT_EQ(client->accessToken(), "second");

    failing = false;
    provided = std::nullopt;
    co_await setAuth();
    pushes = tokenPushes();
    PELK_CO_ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes.at(1).topic, "realtime:room");
    EXPECT_EQ(pushes.at(1).payload, (helpers::JSONObject{{"access_token", nullptr}}));
    EXPECT_EQ(client->accessToken(), std::nullopt);
    EXPECT_EQ(lobby->status(), ChannelStatus::unsubscribed);
  });
}

// Two token changes at once (the heartbeat's read of the provider and the caller's own, say): the
// later one's token is the one stored, so it must be the last one every channel was sent, even
// when the earlier call was still going through the channels while the later one finished.
TEST_F(RealtimeClientV2ChannelTest, OfTwoTokenChangesAtOnceTheStoredOneIsTheLastEachChannelGets) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    // With acknowledgements each token push waits for its reply, which the test gives.
    auto acknowledged = [](RealtimeChannelConfig& config) { config.broadcast.acknowledgeBroadcasts = true; };
    auto lobby = client->channel("lobby", acknowledged);
    auto room = client->channel("room", acknowledged);
    co_await subscribe(lobby);
    co_await subscribe(room);
    auto socket = transport.lastSocket();
    auto tokenOf = [](const RealtimeMessageV2& push) { return *push.payload.at("access_token").stringIfPresent(); };
    std::set<std::string> answered;
    // Replies to the token pushes not yet answered that carry `token` (any token: none given).
    auto answer = [&](std::optional<std::string> token) -> core::awaitable<void> {
      for (int i = 0; i < 4; ++i) {
        for (const auto& push : sent(socket, "access_token")) {
          if ((token && tokenOf(push) != *token) || !answered.insert(*push.ref).second) continue;
          socket->receiveMessage(
              message(push.ref, push.topic, "phx_reply", {{"status", "ok"}, {"response", helpers::JSONObject{}}}));
        }
        co_await settleLong();
      }
    };

    auto first = core::spawn(core::mainExecutor(), [client] { return client->setAuth("token-a"); });
    co_await settleLong();
    PELK_CO_ASSERT_EQ(sent(socket, "access_token").size(), 1u);  // to the lobby, waiting for its reply
    auto second = core::spawn(core::mainExecutor(), [client] { return client->setAuth("token-b"); });
    co_await settleLong();
    PELK_CO_ASSERT_EQ(sent(socket, "access_token").size(), 2u);
    // The second call's replies come first: it goes through both channels and ends.
    auto answeringTheSecond = answer("token-b");
    co_await std::move(answeringTheSecond);
    EXPECT_TRUE(second.isFinished());
    auto answeringTheRest = answer(std::nullopt);
    co_await std::move(answeringTheRest);
    EXPECT_TRUE(first.isFinished());

    EXPECT_EQ(client->accessToken(), "token-b");
    for (const auto& topic : {"realtime:lobby", "realtime:room"}) {
      std::optional<std::string> last;
      for (const auto& push : sent(socket, "access_token")) {
        if (push.topic == topic) last = tokenOf(push);
      }
      EXPECT_EQ(last, std::string("token-b")) << topic;
    }
  });
}

TEST_F(RealtimeClientV2ChannelTest, AReplyToThePendingHeartbeatIsStillRoutedToItsChannel) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    auto room = client->channel("room");
    std::vector<helpers::JSONObject> received;
    auto token = room->onBroadcast("ping", [&](const helpers::JSONObject& payload) { received.push_back(payload); });
    co_await subscribe(room);
    auto socket = transport.lastSocket();

    co_await advance(25);
    const auto beats = sent(socket, "heartbeat");
    PELK_CO_ASSERT_EQ(beats.size(), 1u);
    const helpers::JSONObject payload{{"type", "broadcast"}, {"event", "ping"}, {"payload", helpers::JSONObject{{"n", 1}}}};
    socket->receiveMessage(message(beats.at(0).ref, "realtime:room", "broadcast", payload));
    co_await settleLong();
    EXPECT_EQ(received, std::vector<helpers::JSONObject>{payload});

    co_await advance(25);  // answered: a new heartbeat, no time-out
    EXPECT_EQ(sent(socket, "heartbeat").size(), 2u);
    EXPECT_TRUE(socket->closes().empty());
    EXPECT_EQ(client->status(), Status::connected);
  });
}

TEST_F(RealtimeClientV2ChannelTest, RemovingTheLastSubscribedChannelLeavesItAndDisconnects) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    auto room = client->channel("room");
    co_await subscribe(room);
    auto socket = transport.lastSocket();

    auto removing = core::spawn(core::mainExecutor(), [client, room] { return client->removeChannel(room); });
    co_await settleLong();
    const auto leaves = sent(socket, "phx_leave");
    PELK_CO_ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(client->status(), Status::connected);  // waiting for the server's close
    socket->receiveMessage(message(leaves.at(0).ref, "realtime:room", "phx_close"));
    co_await settleLong();
    EXPECT_TRUE(removing.isFinished());
    EXPECT_EQ(room->status(), ChannelStatus::unsubscribed);
    EXPECT_TRUE(client->channels().empty());
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(socket->closes().size(), 1u);
  });
}

// The channels leave at the same time (sign-out waits for all of them), and the last one out
// closes the connection.
TEST_F(RealtimeClientV2ChannelTest, RemovingAllChannelsLeavesThemTogether) {
  run([&]() -> core::awaitable<void> {
    auto subscribing = subscribeRoomAndLobby();
    const auto subscribed = co_await std::move(subscribing);
    const auto& client = subscribed.client;
    auto socket = transport.lastSocket();

    auto removing = core::spawn(core::mainExecutor(), [client] { return client->removeAllChannels(); });
    co_await settleLong();
    const auto leaves = sent(socket, "phx_leave");
    EXPECT_EQ(topics(leaves), (std::vector<std::string>{"realtime:lobby", "realtime:room"}));
    for (const auto& leave : leaves) socket->receiveMessage(message(leave.ref, leave.topic, "phx_close"));
    co_await settleLong();
    EXPECT_TRUE(removing.isFinished());
    EXPECT_TRUE(client->channels().empty());
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(socket->closes().size(), 1u);
  });
}

}  // namespace
}  // namespace pelk::realtime::test
