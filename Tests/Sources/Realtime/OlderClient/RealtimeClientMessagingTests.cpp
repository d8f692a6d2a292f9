/*
 * Exercises the RealtimeClient through the ClientTest fixture: how refs are counted, how pushes
 * wait in the send buffer until an open, how incoming frames are routed to channels by topic and
 * join ref, what gets logged, how channels are removed or left, and how setAuth reaches the
 * channels. Each test runs a coroutine through the fixture's run and awaits settle between a call
 * and its check, so that work the client has queued has happened before anything is read. Frames
 * use the array form [joinRef, ref, topic, event, payload].
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Tests/Sources/Realtime/OlderClient/ClientFixture.h"
#include "Tests/Sources/Realtime/OlderClient/RecordingChannel.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONObject;
using RealtimeClientRefs = ClientTest;

// makeRef and addMessageCallback draw from one counter: "1", then "2" for the callback, "3" for
// the push, and "4" after a disconnect and reopen.
TEST_F(RealtimeClientRefs, CountFromOneAcrossCallbacksPushesAndReconnects) {
  run([&]() -> core::awaitable<void> {
    EXPECT_EQ(client->makeRef(), "1");
    EXPECT_EQ(client->addMessageCallback([] {}), "2");
    co_await open();
    client->push("realtime:a", "broadcast", {}, client->makeRef());
    co_await settle();
    // No join ref was given to push, so the first element is null, and the ref "3" comes second.
    EXPECT_EQ(transports.last()->sent(), std::vector<std::string>{R"([null,"3","realtime:a","broadcast",{}])"});
    client->disconnect();
    co_await open();
    EXPECT_EQ(client->makeRef(), "4") << "never reset by a disconnect";
  });
}

using RealtimeClientSendBuffer = ClientTest;

// Four frames are pushed before any open. Two of them carry ref "2", so one
// removeFromSendBuffer("2") takes out both, and the count drops from 4 to 2.
TEST_F(RealtimeClientSendBuffer, HoldsFramesUntilTheNextOpenAndWithdrawsByRef) {
  run([&]() -> core::awaitable<void> {
    // The fourth argument is the ref and the fifth is the join ref, as the sent frame
    // ["1","1",...] shows.
    client->push("realtime:a", "phx_join", JSONObject{{"n", 1}}, "1", "1");
    client->push("realtime:a", "broadcast", JSONObject{{"n", 2}}, "2", "1");
    client->push("realtime:b", "broadcast", JSONObject{{"n", 3}});
    client->push("realtime:a", "broadcast", JSONObject{{"n", 4}}, "2", "1");
    co_await settle();
    EXPECT_EQ(client->sendBuffer().size(), 4u);
    // Every buffered frame whose ref matches is withdrawn, not just the first one.
    client->removeFromSendBuffer("2");
    co_await settle();
    EXPECT_EQ(client->sendBuffer().size(), 2u);

    // A disconnect keeps them: they go out after the next successful open, in order.
    client->disconnect();
    co_await settle();
    EXPECT_EQ(client->sendBuffer().size(), 2u);
    co_await open();
    // Only n=1 and n=3 are left, and they go out in push order. The frame pushed without refs is
    // sent with null for both.
    EXPECT_EQ(transports.last()->sent(), (std::vector<std::string>{R"(["1","1","realtime:a","phx_join",{"n":1}])",
                                                                    R"([null,null,"realtime:b","broadcast",{"n":3}])"}));
    EXPECT_TRUE(client->sendBuffer().empty());
    // Each buffered frame logs one "push, Sending " line only when it actually goes out, so two
    // lines here.
    EXPECT_EQ(log.containing("push, Sending ").size(), 2u);
  });
}

// The buffered action is taken out of the buffer and run after the fixture drops its reference to
// the client. The transport must then record nothing.
TEST_F(RealtimeClientSendBuffer, AFrameOfADroppedClientIsNotSent) {
  run([&]() -> core::awaitable<void> {
    client->connect();
    co_await settle();
    client->push("realtime:a", "broadcast", {});
    co_await settle();
    auto action = client->sendBuffer().at(0).callback;
    auto transport = transports.last();
    client.reset();
    action();
    EXPECT_TRUE(transport->sent().empty());
  });
}

using RealtimeClientRouting = ClientTest;

// Each case feeds one frame to four channels and checks which of them get it. A case is marked
// dropped when a matching-topic channel was skipped for an outdated join ref, which leaves a
// "dropping outdated message" log line.
TEST_F(RealtimeClientRouting, RoutesByTopicAndJoinRef) {
  struct Case {
    const char* name;
    const char* frame;
    std::vector<bool> delivered;  // to channels a(join 3), a(join 1), a(no join), b(join 3)
    bool dropped;
  };
  // The expected results come from the cases. A phx_reply or phx_close that carries a join ref
  // reaches only the channel with that same join ref, and even a channel with no join ref is
  // skipped. A broadcast, or a frame without a join ref, reaches every channel of the topic.
  // Frames on the "phoenix" topic reach no channel.
  const Case cases[] = {
      {"an older join's reply", R"(["1","9","realtime:a","phx_reply",{"status":"ok","response":{}}])",
       {false, true, false, false}, true},
      {"the current join's close", R"(["3","9","realtime:a","phx_close",{}])", {true, false, false, false}, true},
      {"a broadcast with any join ref", R"(["1",null,"realtime:a","broadcast",{"x":1}])", {true, true, true, false}, false},
      {"a frame without join ref", R"([null,null,"realtime:a","phx_error",{}])", {true, true, true, false}, false},
      {"the socket's own topic", R"([null,"5","phoenix","phx_reply",{"status":"ok","response":{}}])",
       {false, false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channels are built fresh for each case, because triggered keeps growing across
    // deliveries.
    std::vector<std::shared_ptr<RecordingChannel>> channels = {
        std::make_shared<RecordingChannel>("realtime:a", "3", ChannelState::joined),
        std::make_shared<RecordingChannel>("realtime:a", "1", ChannelState::joined),
        std::make_shared<RecordingChannel>("realtime:a", std::nullopt, ChannelState::closed),
        std::make_shared<RecordingChannel>("realtime:b", "3", ChannelState::joined)};
    // Each case gets its own transports, log and client, so no frame or log line carries over from
    // one case to the next.
    auto caseTransports = InMemoryTransports();
    LogLines caseLog;
    auto caseClient = RealtimeClient::make("ws://realtime.test/socket", {}, caseTransports.factory(), nullptr);
    caseClient->setLogger(caseLog.logger());
    run([&]() -> core::awaitable<void> {
      for (const auto& channel : channels) caseClient->addChannel(channel);
      std::vector<RealtimeMessage> messages;
      caseClient->addMessageCallback([&](const RealtimeMessage& message) { messages.push_back(message); });
      caseClient->connect();
      co_await settle();
      // The transport is opened first and then fed the frame, so the frame arrives on a connected
      // client.
      caseTransports.last()->open();
      caseTransports.last()->receive(c.frame);
      co_await settle();
      for (std::size_t i = 0; i < channels.size(); ++i) {
        EXPECT_EQ(channels[i]->triggered.size(), c.delivered[i] ? 1u : 0u) << "channel " << i;
      }
      // Routing does not gate the message callbacks. Dropped frames and frames on the socket's own
      // topic reach them too.
      EXPECT_EQ(messages.size(), 1u) << "every frame reaches the message callbacks";
      const auto dropped = caseLog.containing("dropping outdated message");
      EXPECT_EQ(dropped.empty(), !c.dropped);
    });
  }
}

TEST_F(RealtimeClientRouting, LogsTheDroppedFrameAndUnparseableOnes) {
  run([&]() -> core::awaitable<void> {
    client->addChannel(std::make_shared<RecordingChannel>("realtime:a", "3", ChannelState::joined));
    co_await open();
    // The frame's join ref "1" differs from the channel's "3", so the reply is dropped. The log
    // line carries the topic, event, payload and the frame's join ref.
    transports.last()->receive(R"(["1","9","realtime:a","phx_reply",{"status":"ok"}])");
    transports.last()->receive("not json");
    // Valid JSON that is an object rather than the array form fails to parse, just as text that is
    // not JSON does.
    transports.last()->receive(R"({"event":"x"})");
    co_await settle();
    EXPECT_EQ(log.containing("dropping outdated message"),
              std::vector<std::string>{
                  R"(PelkChannelClient: channel, dropping outdated message, realtime:a, phx_reply, {"status":"ok"}, 1)"});
    EXPECT_EQ(log.containing("Unable to parse JSON"),
              (std::vector<std::string>{"PelkChannelClient: receive: Unable to parse JSON: not json",
                                        R"(PelkChannelClient: receive: Unable to parse JSON: {"event":"x"})"}));
    // Every received text logs one "receive , " line, parsed or not: three frames, three lines.
    EXPECT_EQ(log.containing("receive , ").size(), 3u);
    EXPECT_TRUE(client->isConnected()) << "a bad frame does not end the connection";
  });
}

TEST_F(RealtimeClientRouting, ACloseEventIsAnnouncedOnStandardOutput) {
  run([&]() -> core::awaitable<void> {
    co_await open();
    // Standard output is captured only around these two frames, so the check sees what they print
    // and nothing else.
    testing::internal::CaptureStdout();
    transports.last()->receive(R"(["1","2","realtime:a","phx_close",{}])");
    transports.last()->receive(R"(["1","3","realtime:a","phx_leave",{}])");
    co_await settle();
    // Only phx_close prints, and only once. phx_leave prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Close Event Received\n");
    // The announcement goes to standard output only and never through the client's logger.
    EXPECT_TRUE(log.containing("Close Event Received").empty());
  });
}

using RealtimeClientChannels = ClientTest;

TEST_F(RealtimeClientChannels, RemovingChannelsUnsubscribesAndDisconnectsAtTheEnd) {
  run([&]() -> core::awaitable<void> {
    auto neverJoinedA = std::make_shared<RecordingChannel>("realtime:a");
    auto neverJoinedB = std::make_shared<RecordingChannel>("realtime:b");
    auto joined = std::make_shared<RecordingChannel>("realtime:c", "4", ChannelState::joined);
    int callbackCalls = 0;
    // The open callback's ref is stored in the channel's stateChangeRefs_. Removing the channel
    // also removes this callback, which the last check relies on.
    joined->stateChangeRefs_ = {client->addOpenCallback([&] { ++callbackCalls; })};
    for (const auto& channel : {neverJoinedA, neverJoinedB, joined}) client->addChannel(channel);
    co_await open();
    EXPECT_EQ(callbackCalls, 1);

    // Removal goes by pointer identity. The channel neverJoinedB, which also has no join ref,
    // stays.
    client->removeChannel(neverJoinedA);
    co_await settle();
    // By identity: the other channel that never joined shares the absent join ref and stays.
    EXPECT_EQ(client->channels(), (std::vector<std::shared_ptr<ClientChannel>>{neverJoinedB, joined}));
    // The removed channel is unsubscribed exactly once, with 10.0.
    EXPECT_EQ(neverJoinedA->unsubscribedWith, std::vector<double>{10.0});
    EXPECT_TRUE(neverJoinedB->unsubscribedWith.empty());
    EXPECT_TRUE(client->isConnected());

    // removeAllChannels unsubscribes every channel. With none left it disconnects: the connection
    // is cleared and the close counts as clean.
    client->removeAllChannels();
    co_await settle();
    EXPECT_TRUE(client->channels().empty());
    EXPECT_EQ(joined->unsubscribedWith, std::vector<double>{10.0});
    EXPECT_EQ(neverJoinedB->unsubscribedWith, std::vector<double>{10.0});
    EXPECT_EQ(client->connection(), nullptr);
    EXPECT_EQ(client->closeStatus(), CloseStatus::clean);
    // Ten units later there is still only one transport, so no reconnect was scheduled.
    co_await advance(10);
    EXPECT_EQ(transports.count(), 1u) << "removing the last channel stops reconnection";
    // The client is opened once more, and the callback stays at one call because it left with its
    // channel.
    co_await open();
    EXPECT_EQ(callbackCalls, 1) << "the removed channel's callbacks are gone";
  });
}

// Among the channels of the topic, the closed one is passed over. The joining one, which comes
// first in add order among the rest, is unsubscribed, and the later joined one is kept. One log
// line names the topic.
TEST_F(RealtimeClientChannels, LeavesOnlyTheFirstOpenChannelOfATopic) {
  run([&]() -> core::awaitable<void> {
    auto closed = std::make_shared<RecordingChannel>("realtime:a", "1", ChannelState::closed);
    auto joining = std::make_shared<RecordingChannel>("realtime:a", "2", ChannelState::joining);
    auto joined = std::make_shared<RecordingChannel>("realtime:a", "3", ChannelState::joined);
    for (const auto& channel : {closed, joining, joined}) client->addChannel(channel);
    client->leaveOpenTopic("realtime:a");
    co_await settle();
    EXPECT_TRUE(closed->unsubscribedWith.empty());
    EXPECT_EQ(joining->unsubscribedWith, std::vector<double>{10.0});
    EXPECT_TRUE(joined->unsubscribedWith.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PelkChannelClient: transport, leaving duplicate topic: [realtime:a]"});
  });
}

TEST_F(RealtimeClientChannels, SetAuthHandsTheTokenToTheChannels) {
  struct Case {
    std::optional<std::string> token;
    helpers::AnyJSON sent;
  };
  // A token is sent as a JSON string. No token sends JSON null and also clears accessToken.
  const Case cases[] = {{"jwt-2", "jwt-2"}, {std::nullopt, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.value_or("none"));
    // The params callable supplies apikey "anon", which becomes the access token before any
    // setAuth.
    auto caseClient = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(),
                                           RealtimeClient::Params([] { return JSONObject{{"apikey", "anon"}}; }));
    auto joined = std::make_shared<RecordingChannel>("realtime:a", "1", ChannelState::joined);
    joined->joinedOnce_ = true;
    auto rejoining = std::make_shared<RecordingChannel>("realtime:b", "2", ChannelState::joining);
    rejoining->joinedOnce_ = true;
    auto fresh = std::make_shared<RecordingChannel>("realtime:c");
    run([&]() -> core::awaitable<void> {
      for (const auto& channel : {joined, rejoining, fresh}) caseClient->addChannel(channel);
      EXPECT_EQ(caseClient->accessToken(), "anon");
      caseClient->setAuth(c.token);
      co_await settle();
      // Every channel gets the token as userToken, whatever its state. Of the three, only the
      // joined one pushes an "access_token" event with payload {access_token: token} and 10.0.
      EXPECT_EQ(caseClient->accessToken(), c.token);
      for (const auto& channel : {joined, rejoining, fresh}) EXPECT_EQ(channel->userToken, c.token) << channel->topic();
      const std::vector<RecordingChannel::Pushed> expected{{"access_token", JSONObject{{"access_token", c.sent}}, 10.0}};
      EXPECT_EQ(joined->pushed, expected);
      EXPECT_TRUE(rejoining->pushed.empty());
      EXPECT_TRUE(fresh->pushed.empty());
    });
  }
}

}  // namespace
}  // namespace pelk::realtime::older::test
