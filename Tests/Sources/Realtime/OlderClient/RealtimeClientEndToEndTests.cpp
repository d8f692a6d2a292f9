#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Task.h"
#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Sources/Realtime/OlderClient/RecordingChannel.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Sources/Realtime/OlderClient/OnStrand.h"

namespace pelk::realtime::older::test {
namespace {

using fakes::ChannelMessage;
using fakes::FakeChannelServer;

// The client over a real socket against the fake service, with its own connection (the
// URL-session transport), speaking the array form; the heartbeat waits on the manual clock.
TEST(RealtimeClientEndToEnd, ConnectsBeatsAndRoutesOverARealSocket) {
  auto clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  FakeChannelServer server;
  auto client = RealtimeClient::make(server.httpURL() + "/realtime/v1", {}, helpers::JSONObject{{"apikey", "anon-key"}});

  // Every frame is built on the client's strand, heartbeats included: the client's fields are
  // touched from no other thread.
  std::atomic<int> framesOffTheStrand = 0;
  client->setEncode([&](const helpers::AnyJSON& frame) {
    if (!client->strand().running_in_this_thread()) ++framesOffTheStrand;
    return Defaults::encode(frame);
  });

  std::promise<void> opened;
  client->addOpenCallback([&] { opened.set_value(); });
  std::promise<RealtimeMessage> heartbeatReplies[2];
  int repliesSeen = 0;  // on the strand
  std::promise<RealtimeMessage> broadcast;
  client->addMessageCallback([&](const RealtimeMessage& message) {
    // Callbacks run on the strand, where the client's state may be read.
    EXPECT_TRUE(client->strand().running_in_this_thread());
    if (message.topic == "phoenix") {
      EXPECT_EQ(client->pendingHeartbeatRef(), std::nullopt) << "the reply answers the pending beat";
      if (repliesSeen < 2) heartbeatReplies[repliesSeen++].set_value(message);
    }
    if (message.event == "broadcast") broadcast.set_value(message);
  });
  auto channel = std::make_shared<RecordingChannel>("realtime:room", "1", ChannelState::joined);
  client->addChannel(channel);

  client->connect();
  ASSERT_EQ(opened.get_future().wait_for(guard), std::future_status::ready);
  const auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/realtime/v1/websocket?vsn=2.0.0&apikey=anon-key");
  EXPECT_EQ(upgrades[0].header("X-Client-Info"), "realtime-pelk/2.43.1");
  EXPECT_TRUE(onStrand(client, [&] { return client->isConnected(); }));

  // One interval later the beat goes out and the service answers it.
  pelk::test::runMain([&] { return clock->advance(core::seconds(30)); });
  auto beat = server.frameLog().waitFor([](const ChannelMessage& message) { return message.event == "heartbeat"; });
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->topic, "phoenix");
  EXPECT_EQ(beat->joinRef, std::nullopt);
  auto replyFuture = heartbeatReplies[0].get_future();
  ASSERT_EQ(replyFuture.wait_for(guard), std::future_status::ready);
  const RealtimeMessage reply = replyFuture.get();
  EXPECT_EQ(std::optional<std::string>(reply.ref), beat->ref);
  EXPECT_EQ(reply.status(), PushStatus::ok);

  // A frame of the channel's topic reaches the channel.
  server.send(ChannelMessage{std::nullopt, std::nullopt, "realtime:room", "broadcast", {{"n", 1}}});
  auto broadcastFuture = broadcast.get_future();
  ASSERT_EQ(broadcastFuture.wait_for(guard), std::future_status::ready);
  const auto triggered = onStrand(client, [&] { return channel->triggered; });
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0].event, "broadcast");
  EXPECT_EQ(triggered[0].rawPayload, (helpers::JSONObject{{"n", 1}}));

  // The next beat is answered too: the connection stays up.
  pelk::test::runMain([&] { return clock->advance(core::seconds(30)); });
  EXPECT_TRUE(server.frameLog().waitForNth(1, [](const ChannelMessage& message) { return message.event == "heartbeat"; }));
  ASSERT_EQ(heartbeatReplies[1].get_future().wait_for(guard), std::future_status::ready);
  EXPECT_TRUE(onStrand(client, [&] { return client->isConnected(); }));

  EXPECT_EQ(framesOffTheStrand, 0);

  std::promise<void> closed;
  client->disconnect(CloseCode::normal, std::nullopt, [&] { closed.set_value(); });
  ASSERT_EQ(closed.get_future().wait_for(guard), std::future_status::ready);
  EXPECT_EQ(onStrand(client, [&] { return client->closeStatus(); }), CloseStatus::clean);
}

}  // namespace
}  // namespace pelk::realtime::older::test
