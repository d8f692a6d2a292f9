/*
 * Tests a channel's join, leave and timers against the ChannelTest fixture. There the transport
 * captures frames, reply() and serverSends() inject server messages, and advance() moves the
 * manual clock. Join tests cover buffering pushes until the join is confirmed, retries on the
 * rejoin steps, and joins that time out or get unknown replies. They also cover rejoins after
 * socket drops and misuse reports. Leave tests check that the channel closes without waiting for
 * the server, and timer tests check that a disconnect or a destroyed channel leaves no sleeps
 * pending.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sources/IssueReporting/IssueReporters.h"
#include "Tests/Sources/Realtime/OlderClient/ChannelFixture.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONArray;
using helpers::JSONObject;
using State = RealtimeSubscribeStates;
using RealtimeChannelJoin = ChannelTest;

TEST_F(RealtimeChannelJoin, AConfirmedJoinSendsTheBufferedPushesInOrder) {
  SubscribeLog subscribed;
  run([&]() -> core::awaitable<void> {
    co_await open();
    // These two options shape the presence and broadcast parts of the join config checked below.
    RealtimeChannelOptions options;
    options.presenceKey = "me";
    options.broadcastAcknowledge = true;
    channel = client->channel("room", options);
    EXPECT_EQ(channel->topic(), "realtime:room");
    EXPECT_EQ(channel->subTopic(), "room");
    channel->on("postgres_changes", ChannelFilter{"*", "public", "shares", std::nullopt}, [](const RealtimeMessage&) {});
    channel->subscribe(std::nullopt, subscribed.callback());
    // Pushes made while joining go into the push buffer, not onto the wire.
    channel->push("first", JSONObject{{"n", 1}}, 10);
    channel->push("second", JSONObject{{"n", 2}}, 10);
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joining);
    EXPECT_EQ(channel->pushBuffer().size(), 2u);
    const RealtimeMessage join = lastFrame("phx_join");
    // The join frame uses its own ref as its join ref, and later pushes carry the same one.
    EXPECT_EQ(join.joinRef, std::optional<std::string>(join.ref));
    // "self" is false because only ack was set. The filter's nullopt fourth field adds no key to
    // the postgres entry.
    const JSONObject config{
        {"postgres_changes", JSONArray{JSONObject{{"event", "*"}, {"schema", "public"}, {"table", "shares"}}}},
        {"presence", JSONObject{{"key", "me"}}},
        {"broadcast", JSONObject{{"ack", true}, {"self", false}}}};
    EXPECT_EQ(join.rawPayload, (JSONObject{{"config", config}}));
    EXPECT_EQ(frames().size(), 1u) << "nothing else goes out before the join is confirmed";

    // Confirming the join flushes the buffer in push order, right after the join frame.
    reply(join, "ok");
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joined);
    const auto sent = frames();
    PELK_CO_ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].event, "first");
    EXPECT_EQ(sent[2].event, "second");
    EXPECT_EQ(sent[2].joinRef, join.ref);
    EXPECT_TRUE(channel->pushBuffer().empty());
  });
  EXPECT_EQ(subscribed.seen(), (std::vector<SubscribeLog::Entry>{{State::subscribed, std::nullopt}}));
}

// Refusals and silence both leave the channel errored; it tries again on the rejoin steps (1, 2,
// 5, then 10 seconds) while the socket is up.
TEST_F(RealtimeChannelJoin, RefusedJoinsRetryOnTheRejoinSteps) {
  SubscribeLog subscribed;
  run([&]() -> core::awaitable<void> {
    co_await open();
    channel = client->channel("room");
    channel->subscribe(std::nullopt, subscribed.callback());
    co_await settle();
    reply(lastFrame("phx_join"), "error", JSONObject{{"reason", "join refused"}});
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::errored);
    // After each refusal the next join waits 1, 2, 5, then 10 s, and stays at 10. Each step is
    // just missed 0.001 s early and hit on the dot.
    for (double step : {1.0, 2.0, 5.0, 10.0, 10.0}) {
      const auto joins = framesOf("phx_join").size();
      co_await advance(step - 0.001);
      EXPECT_EQ(framesOf("phx_join").size(), joins) << step;
      co_await advance(0.001);
      EXPECT_EQ(framesOf("phx_join").size(), joins + 1) << step;
      EXPECT_EQ(channel->state(), ChannelState::joining);
      // Each retry is refused again without a reason, so the next step follows.
      reply(lastFrame("phx_join"), "error", JSONObject{});
      co_await settle();
    }
  });
  // Six reports: the first refusal and five refused retries.
  ASSERT_EQ(subscribed.seen().size(), 6u);
  // With a reason, the message is the reason followed by a space; with an empty response it is
  // "error".
  EXPECT_EQ(subscribed.seen()[0], (SubscribeLog::Entry{State::channelError, "join refused "}));
  EXPECT_EQ(subscribed.seen()[5], (SubscribeLog::Entry{State::channelError, "error"}));
}

// A join reply of no known status ends the join's wait without joining: the channel retries it
// as a refused join instead of staying joining for good.
TEST_F(RealtimeChannelJoin, AJoinReplyOfNoKnownStatusIsRetried) {
  // Replies with no status, a numeric status and an unknown string status.
  const JSONObject replies[] = {
      JSONObject{{"response", JSONObject{}}},
      JSONObject{{"status", 1}, {"response", JSONObject{}}},
      JSONObject{{"status", "maybe"}},
  };
  for (const auto& payload : replies) {
    // Calling SetUp again gives each payload a fresh start within one test body.
    SetUp();
    run([&]() -> core::awaitable<void> {
      co_await open();
      channel = client->channel("room");
      channel->subscribe();
      co_await settle();
      const RealtimeMessage join = lastFrame("phx_join");
      // Sent as a raw phx_reply so the payload stands exactly as given. joinRef and ref tie it to
      // this join.
      serverSends(join.joinRef, join.ref, "phx_reply", payload);
      co_await settle();
      EXPECT_EQ(channel->state(), ChannelState::errored) << helpers::AnyJSON(payload).description();
      // After the first 1 s rejoin step, a second join goes out.
      co_await advance(1);
      EXPECT_EQ(framesOf("phx_join").size(), 2u) << helpers::AnyJSON(payload).description();
      reply(lastFrame("phx_join"), "ok");
      co_await settle();
      EXPECT_EQ(channel->state(), ChannelState::joined);
    });
  }
}

TEST_F(RealtimeChannelJoin, ASilentServerTimesTheJoinOutLeavesAndRejoins) {
  SubscribeLog subscribed;
  run([&]() -> core::awaitable<void> {
    co_await open();
    channel = client->channel("room");
    // A 4.0 s join timeout, which the log line below prints with one decimal.
    channel->subscribe(4.0, subscribed.callback());
    co_await settle();
    const RealtimeMessage join = lastFrame("phx_join");
    co_await advance(4);
    EXPECT_EQ(channel->state(), ChannelState::errored);
    // The timeout sends a leave and clears the join ref, so the late reply no longer matches.
    EXPECT_EQ(framesOf("phx_leave").size(), 1u);
    EXPECT_EQ(log.containing("channel, timeout realtime:room " + join.ref + " after 4.0s").size(), 1u);
    EXPECT_EQ(channel->joinRef(), std::nullopt);
    // The late reply to the abandoned join changes nothing.
    reply(join, "ok");
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::errored);
    // The rejoin still follows on the 1 s step.
    co_await advance(1);
    EXPECT_EQ(framesOf("phx_join").size(), 2u);
  });
  // Only timedOut is reported; neither the leave nor the rejoin adds an entry.
  EXPECT_EQ(subscribed.seen(), (std::vector<SubscribeLog::Entry>{{State::timedOut, std::nullopt}}));
}

// Each drop of the socket errors the channel; it rejoins once when the socket reopens, and never
// while it is down.
TEST_F(RealtimeChannelJoin, ADroppedSocketRejoinsOncePerReopen) {
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    for (int drop = 0; drop < 2; ++drop) {
      const auto before = transports.count();
      transports.last()->close(999);
      co_await settle();
      EXPECT_EQ(channel->state(), ChannelState::errored);
      // The reconnect delay grows between drops: 0.01 s after the first and 0.05 s after the
      // second.
      co_await advance(0.01 + 0.04 * drop);  // the reconnect step
      PELK_CO_ASSERT_EQ(transports.count(), before + 1);
      // The new transport is never opened, so rejoins wait for the socket rather than firing on a
      // timer.
      co_await advance(30);  // a connection that never opens: no rejoin meanwhile
      // Empty although a join was sent earlier, so only frames of the new connection are counted.
      EXPECT_TRUE(framesOf("phx_join").empty());
      transports.last()->open();
      co_await settle();
      EXPECT_EQ(framesOf("phx_join").size(), 1u);
      reply(lastFrame("phx_join"), "ok");
      co_await settle();
      EXPECT_EQ(channel->state(), ChannelState::joined);
    }
  });
}

// A rejoin sends the join again in the channel's own place: the channel does not leave itself
// as a duplicate of its topic. Another channel of the topic does leave.
TEST_F(RealtimeChannelJoin, ARejoinLeavesOnlyAnotherChannelOfTheTopic) {
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    // Rejoining a joined channel goes straight back to joining with a new join and no leave.
    channel->rejoin();
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joining);
    EXPECT_TRUE(framesOf("phx_leave").empty());
    EXPECT_EQ(client->channels().size(), 1u);
    reply(lastFrame("phx_join"), "ok");
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joined);

    // A second channel of the same topic makes the first leave and close when it subscribes.
    auto second = client->channel("room");
    second->subscribe();
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::closed);
    EXPECT_EQ(framesOf("phx_leave").size(), 1u);
    EXPECT_EQ(second->state(), ChannelState::joining);
  });
}

// A join waiting for the socket to open is replaced by a rejoin, not joined by a second one.
TEST_F(RealtimeChannelJoin, RejoinsWhileTheSocketIsDownSendOneJoin) {
  run([&]() -> core::awaitable<void> {
    channel = client->channel("room");
    channel->subscribe();
    // Both rejoins happen while the socket is still opening, and each replaces the waiting join.
    channel->rejoin();
    channel->rejoin();
    co_await settle();
    transports.last()->open();
    co_await settle();
    PELK_CO_ASSERT_EQ(framesOf("phx_join").size(), 1u);
    // The single join sent carries the channel's current join ref.
    EXPECT_EQ(framesOf("phx_join")[0].ref, channel->joinRef());
    reply(lastFrame("phx_join"), "ok");
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joined);
  });
}

TEST_F(RealtimeChannelJoin, AServerErrorOfTheCurrentJoinRejoinsWhileConnected) {
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    const auto ref = channel->joinRef();
    // A different join ref, or the current join ref with an empty ref, is ignored. Only a
    // phx_error whose join ref and ref both equal the current join errors the channel.
    serverSends("0", "0", "phx_error", {});
    serverSends(ref, "", "phx_error", {});
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joined) << "errors of another join are dropped";
    serverSends(ref, ref, "phx_error", {});
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::errored);
    EXPECT_EQ(log.containing("channel, error topic: realtime:room joinRef: " + *ref + " mesage: ").size(), 1u);
    // 1 s is the first rejoin step.
    co_await advance(1);
    EXPECT_EQ(framesOf("phx_join").size(), 2u);
  });
}

// A second subscribe and a push before subscribing are the caller's mistakes: reported, and
// nothing goes out (the push reports an error to its hooks).
TEST_F(RealtimeChannelJoin, MisuseIsReportedAndDoesNothing) {
  RecordingReporter reporter;
  std::vector<std::string> pushOutcome;
  run([&]() -> core::awaitable<void> {
    co_await open();
    channel = client->channel("room");
    // Posted to the client's executor so the calls run there, inside withIssueReporters, which
    // sends the misuse reports to reporter.
    core::asio::post(client->executor(), [&] {
      std::vector<issue_reporting::IssueReporter> reporters{reporter};
      issue_reporting::withIssueReporters(std::move(reporters), [&] {
        // Pushing before subscribe is reported, and the push's error hook runs with status
        // "error".
        channel->push("early", {}, 10)->receive(PushStatus::error, [&](const RealtimeMessage& message) {
          pushOutcome.push_back(message.rawPayload.at("status").description());
        });
        channel->subscribe();
        // The second subscribe is only reported, so one join goes out.
        channel->subscribe();
      });
    });
    co_await settle();
    EXPECT_TRUE(framesOf("early").empty());
    EXPECT_EQ(framesOf("phx_join").size(), 1u);
    // Lets any timer left by the early push run out before the outcomes are checked.
    co_await advance(20);
  });
  // The status is taken as JSON text, hence the quotes.
  EXPECT_EQ(pushOutcome, std::vector<std::string>{R"("error")"});
  EXPECT_EQ(reporter.messages(),
            (std::vector<std::string>{
                "Tried to push early to realtime:room before joining. Use channel.join() before pushing events",
                "tried to join multiple times. 'join' can only be called a single time per channel instance"}));
}

using RealtimeChannelLeave = ChannelTest;

// The leave goes out, and the channel closes without waiting for the server's answer.
TEST_F(RealtimeChannelLeave, ALeaveClosesRemovesAndTellsTheListeners) {
  SubscribeLog subscribed;
  int closes = 0;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom(subscribed.callback());
    channel->onClose([&](const RealtimeMessage&) { ++closes; });
    const auto joinRef = channel->joinRef();
    const auto connection = transports.last();
    // unsubscribe returns the leave push, which already counts as ok after the settle.
    auto leave = channel->unsubscribe();
    co_await settle();
    EXPECT_EQ(lastFrame("phx_leave").joinRef, joinRef);
    EXPECT_EQ(channel->state(), ChannelState::closed);
    EXPECT_TRUE(leave->hasReceived(PushStatus::ok));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(client->channels().empty());
    // Removing the last channel makes the client close its connection.
    EXPECT_EQ(connection->disconnects().size(), 1u) << "the last channel gone, the socket closes";
    EXPECT_EQ(log.containing("channel, leave realtime:room").size(), 1u);
    EXPECT_EQ(log.containing("channel, close topic: realtime:room joinRef: " + *joinRef).size(), 1u);
    // No join, rejoin or push timer outlives the leave.
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  });
  EXPECT_EQ(subscribed.seen(), (std::vector<SubscribeLog::Entry>{{State::subscribed, std::nullopt},
                                                                 {State::closed, std::nullopt}}));
}

TEST_F(RealtimeChannelLeave, LeavingWhileDisconnectedClosesAtOnce) {
  int closes = 0;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    channel->onClose([&](const RealtimeMessage&) { ++closes; });
    // The socket is already closed, so the leave closes the channel at once and still logs.
    client->disconnect();
    co_await settle();
    channel->unsubscribe();
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::closed);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(log.containing("channel, leave realtime:room").size(), 1u);
  });
}

TEST_F(RealtimeChannelLeave, OnlyACloseOfTheCurrentJoinClosesTheChannel) {
  int closes = 0;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    channel->onClose([&](const RealtimeMessage&) { ++closes; });
    const auto ref = channel->joinRef();
    // A different join, or the current join with ref "7", is ignored. Only a phx_close whose join
    // ref and ref equal the current join closes the channel.
    serverSends("0", "0", "phx_close", {});
    serverSends(ref, "7", "phx_close", {});
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::joined);
    serverSends(ref, ref, "phx_close", {});
    co_await settle();
    EXPECT_EQ(channel->state(), ChannelState::closed);
  });
  EXPECT_EQ(closes, 1);
}

using RealtimeChannelTimers = ChannelTest;

// Nothing the channel queued outlives the socket or the channel: pending pushes report a time-out
// at once, and the join starts over when the socket reopens.
TEST_F(RealtimeChannelTimers, ADisconnectEndsEveryWait) {
  std::vector<std::string> outcomes;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    // The push is sent and waiting for its reply when the socket goes.
    channel->push("sent", {}, 10)->receive(PushStatus::timeout, [&](const RealtimeMessage&) { outcomes.push_back("sent"); });
    co_await settle();
    client->disconnect();
    co_await settle();
    // The disconnect delivers the timeout at once instead of after 10 s.
    EXPECT_EQ(outcomes, std::vector<std::string>{"sent"});
    EXPECT_EQ(channel->state(), ChannelState::errored);
    // No push, rejoin or heartbeat sleep is left.
    EXPECT_EQ(clock->pendingSleeps(), 0u);

    // Reopening starts one join.
    co_await open();
    EXPECT_EQ(framesOf("phx_join").size(), 1u);
    EXPECT_EQ(channel->state(), ChannelState::joining);
    // Disconnecting while that join waits withdraws it. The next reopen sends just one new join.
    client->disconnect();
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 0u);
    co_await open();
    EXPECT_EQ(framesOf("phx_join").size(), 1u) << "the withdrawn join is not sent again";
  });
}

TEST_F(RealtimeChannelTimers, DestroyingAChannelCallsOffItsTimeOuts) {
  run([&]() -> core::awaitable<void> {
    co_await open();
    // Made directly with make rather than through client->channel.
    auto alone = RealtimeChannel::make("realtime:alone", {}, client);
    alone->subscribe();
    alone->push("buffered", {}, 10);
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 3u);  // the heartbeat, the join and the push
    // Releasing the test's reference destroys the channel, cancelling its join and push timeouts
    // and leaving only the heartbeat.
    alone.reset();
    co_await settle();
    EXPECT_EQ(clock->pendingSleeps(), 1u);
    // Advancing past the push's 10 s deadline runs any timer that was left.
    co_await advance(20);
  });
}

}  // namespace
}  // namespace pelk::realtime::older::test
