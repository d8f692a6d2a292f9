/*
 * Checks a channel's push against the ChannelTest fixture. Each test joins a room, creates a push
 * and registers hooks by reply status. It lets the executor settle so the push's frame is
 * captured, then answers that frame with reply() and moves the manual clock with advance(). A
 * frame exists only after a settle, and a reply reaches hooks only after another, so every
 * lastFrame, reply and check follows one. Assertions read the captured frames and the push's own
 * state: its ref, pending timeout and recorded reply.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Sources/Realtime/OlderClient/Push.h"
#include "Tests/Sources/Realtime/OlderClient/ChannelFixture.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONObject;
using PushTest = ChannelTest;

TEST_F(PushTest, RepliesReachTheHooksOfTheirStatusInOrderAndLateHooksAtOnce) {
  std::vector<std::string> calls;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    auto push = channel->push("note", JSONObject{{"n", 1}}, 5.0);
    // receive returns the push, so the calls chain. The two ok hooks must run in registration
    // order, and the error hook must stay silent on an ok reply.
    push->receive(PushStatus::ok, [&](const RealtimeMessage&) { calls.push_back("first"); })
        ->receive(PushStatus::ok, [&](const RealtimeMessage&) { calls.push_back("second"); })
        ->receive(PushStatus::error, [&](const RealtimeMessage&) { calls.push_back("error"); });
    co_await settle();
    const RealtimeMessage frame = lastFrame("note");
    // The frame reuses the push's ref and the channel's join ref. The push listens for the reply
    // event built from that ref with the "chan_reply_" prefix.
    EXPECT_EQ(std::optional<std::string>(frame.ref), push->ref());
    EXPECT_EQ(frame.joinRef, channel->joinRef());
    EXPECT_EQ(frame.rawPayload, (JSONObject{{"n", 1}}));
    EXPECT_EQ(push->refEvent(), "chan_reply_" + frame.ref);

    reply(frame, "ok", JSONObject{{"k", 2}});
    co_await settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    // A reply cancels the push's timeout and records the ok status.
    EXPECT_FALSE(push->hasPendingTimeout());
    EXPECT_TRUE(push->hasReceived(PushStatus::ok));

    // A hook for the recorded status runs as it is registered; a second reply finds nobody listening.
    push->receive(PushStatus::ok, [&](const RealtimeMessage& message) {
      // The hook reads "k" from the recorded reply, so "late 2" shows it got the first reply's
      // payload, not the empty second one.
      calls.push_back("late " + message.payload().at("k").description());
    });
    reply(frame, "ok");
    co_await settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "late 2"}));
    // A single pending sleep means the push left no timer behind.
    EXPECT_EQ(clock->pendingSleeps(), 1u) << "only the heartbeat waits";
  });
}

TEST_F(PushTest, NoReplyInTimeIsATimeoutReplyAndResendStartsOver) {
  std::vector<JSONObject> timeouts;
  std::vector<std::string> oks;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    auto push = channel->push("note", {}, 5.0);
    push->receive(PushStatus::timeout, [&](const RealtimeMessage& message) { timeouts.push_back(message.rawPayload); });
    push->receive(PushStatus::ok, [&](const RealtimeMessage& message) { oks.push_back(message.ref); });
    co_await settle();
    const RealtimeMessage first = lastFrame("note");
    // With a 5.0 s timeout, 4.999 s falls just short and the extra 0.001 s lands exactly on the
    // deadline.
    co_await advance(4.999);
    EXPECT_TRUE(timeouts.empty());
    co_await advance(0.001);
    // A timeout reaches its hooks as a message whose raw payload is only the timeout status.
    EXPECT_EQ(timeouts, (std::vector<JSONObject>{JSONObject{{"status", "timeout"}}}));

    // A push that timed out sends nothing more until it is reset.
    push->send();
    co_await settle();
    EXPECT_EQ(framesOf("note").size(), 1u);

    // resend starts over with a fresh ref and a 2.0 s timeout, so a reply to the old ref is
    // ignored. 1.999 s stays under the new deadline.
    push->resend(2.0);
    co_await settle();
    const RealtimeMessage second = lastFrame("note");
    EXPECT_NE(second.ref, first.ref);
    reply(first, "ok");
    co_await settle();
    EXPECT_TRUE(oks.empty()) << "the first send's reply is no longer listened for";
    co_await advance(1.999);
    EXPECT_EQ(timeouts.size(), 1u);
    reply(second, "ok");
    co_await settle();
    EXPECT_EQ(oks, std::vector<std::string>{second.ref});
    // The ok reply cleared the timer, so 10 more seconds bring no second timeout.
    co_await advance(10);
    EXPECT_EQ(timeouts.size(), 1u);
  });
}

TEST_F(PushTest, AReplyOfUnknownStatusIsRecordedWithoutHooks) {
  int hooks = 0;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    auto push = channel->push("note", {}, 5.0);
    for (auto status : {PushStatus::ok, PushStatus::error, PushStatus::timeout}) {
      push->receive(status, [&](const RealtimeMessage&) { ++hooks; });
    }
    co_await settle();
    // "maybe" matches none of ok, error or timeout, so no hook runs. The reply is still kept with
    // a nullopt status and still ends the timeout.
    reply(lastFrame("note"), "maybe");
    co_await settle();
    PELK_CO_ASSERT_EQ(push->receivedMessage().has_value(), true);
    EXPECT_EQ(push->receivedMessage()->status(), std::nullopt);
    EXPECT_FALSE(push->hasPendingTimeout());
    co_await advance(10);
  });
  // Read after run returns, so the count also covers the 10 s advance.
  EXPECT_EQ(hooks, 0);
}

// Hooks and listeners bound to an owner run only while it lives.
TEST_F(PushTest, CallbacksOfAnOwnerThatIsGoneAreSkipped) {
  std::vector<std::string> calls;
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    // Each owner is a shared_ptr to a string, and the delegate callbacks receive that string as
    // name.
    auto kept = std::make_shared<std::string>("kept");
    auto gone = std::make_shared<std::string>("gone");
    for (const auto& owner : {kept, gone}) {
      channel->delegateOn("broadcast", ChannelFilter{"*"}, owner,
                          [&](std::string& name, const RealtimeMessage&) { calls.push_back(name + " listener"); });
    }
    auto push = channel->push("note", {}, 5.0);
    for (const auto& owner : {kept, gone}) {
      push->delegateReceive(PushStatus::ok, owner,
                            [&](std::string& name, const RealtimeMessage&) { calls.push_back(name + " hook"); });
    }
    co_await settle();
    // The last strong reference to "gone" is dropped before the reply and the broadcast arrive, so
    // both of its callbacks must be skipped.
    gone.reset();
    reply(lastFrame("note"), "ok");
    serverSends(channel->joinRef(), std::nullopt, "broadcast", JSONObject{{"event", "x"}});
    co_await settle();
  });
  // The hook comes first because the reply was sent before the broadcast. Neither "gone" entry
  // appears.
  EXPECT_EQ(calls, (std::vector<std::string>{"kept hook", "kept listener"}));
}

}  // namespace
}  // namespace pelk::realtime::older::test
