#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/PushV2.h"
#include "Tests/Sources/Realtime/ChannelTestSupport.h"

namespace pelk::realtime::test {
namespace {

using core::awaitable;

class ChannelPushTest : public ChannelTest {
 protected:
  core::Task<PushStatus> startPush(std::string event) {
    return core::spawn(core::mainExecutor(), [this, event]() -> awaitable<PushStatus> {
      auto pushing = channel->push(event, std::nullopt, {{"n", 1}});
      co_return co_await std::move(pushing);
    });
  }
};

// Without acknowledgements nothing waits for a reply, whether the client is connected or keeps
// the message for later.
TEST_F(ChannelPushTest, WithoutAcknowledgementsEveryPushIsOkAtOnce) {
  for (auto status : {RealtimeClientStatus::connected, RealtimeClientStatus::disconnected}) {
    SCOPED_TRACE(static_cast<int>(status));
    makeChannel(options());
    client->setStatus(status);
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = startPush("broadcast");
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
      EXPECT_EQ(co_await task.value(), PushStatus::ok);
      EXPECT_EQ(channel->outstandingPushCount(), 0u);
    });
    EXPECT_EQ(client->pushed(), std::vector<RealtimeMessageV2>{
                                    RealtimeMessageV2(std::nullopt, "1", "realtime:room", "broadcast", {{"n", 1}})});
  }
}

TEST_F(ChannelPushTest, UnansweredAcknowledgedPushTimesOutAfterTheTimeoutInterval) {
  makeChannel(options(), acknowledging());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startPush("broadcast");
    co_await advance(9.999);
    EXPECT_FALSE(task.isFinished());
    co_await advance(0.001);
    PELK_END_UNLESS_FINISHED(task);
    EXPECT_EQ(co_await task.value(), PushStatus::timeout);
  });
  EXPECT_EQ(countLines("Push timed out."), 1u);
}

// The reply's status is what the push returns; one that comes after the time-out wakes nobody.
TEST_F(ChannelPushTest, AcknowledgedPushReturnsTheStatusItIsGiven) {
  for (auto delivered : {PushStatus::ok, PushStatus::error, PushStatus::timeout}) {
    SCOPED_TRACE(std::string(toString(delivered)));
    makeChannel(options(), acknowledging());
    pelk::test::runMain([&]() -> awaitable<void> {
      auto push =
          std::make_shared<PushV2>(channel, RealtimeMessageV2(std::nullopt, "9", "realtime:room", "presence", {}));
      auto task = core::spawn(core::mainExecutor(), [push] { return push->send(); });
      co_await advance(5);
      EXPECT_FALSE(task.isFinished());
      push->didReceive(delivered);
      push->didReceive(PushStatus::error);  // a second delivery changes nothing
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
      EXPECT_EQ(co_await task.value(), delivered);
    });
    EXPECT_EQ(client->pushed().size(), 1u);
  }
}

TEST_F(ChannelPushTest, PushOfAChannelThatIsGoneSendsNothing) {
  makeChannel(options());
  auto push = std::make_shared<PushV2>(channel, RealtimeMessageV2(std::nullopt, "9", "realtime:room", "presence", {}));
  std::weak_ptr<RealtimeChannelV2> weak = channel;
  channel.reset();
  client.reset();  // the client held the channel too
  makeChannel(options());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto sending = push->send();
    EXPECT_EQ(co_await std::move(sending), PushStatus::error);
  });
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(client->pushed().empty());
}

TEST_F(ChannelPushTest, CancelledWaitForAReplyIsAnError) {
  makeChannel(options(), acknowledging());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startPush("presence");
    co_await advance(1);
    task.cancel();
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
    EXPECT_EQ(co_await task.value(), PushStatus::error);
    EXPECT_EQ(channel->outstandingPushCount(), 0u);
  });
  EXPECT_EQ(countLines("Error sending push: The operation was cancelled."), 1u);
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// The server answers neither "access_token" nor unacknowledged broadcasts: a push that nobody
// waits for must not stay outstanding for the channel's whole life.
TEST_F(ChannelPushTest, OutstandingPushesDoNotOutliveTheirWait) {
  for (bool acknowledged : {false, true}) {
    SCOPED_TRACE(acknowledged);
    makeChannel(options(), acknowledged ? acknowledging() : RealtimeChannelConfig{});
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
        for (int refresh = 0; refresh < 3; ++refresh) {
          auto updating = channel->updateAuth("token-" + std::to_string(refresh));
          co_await std::move(updating);
        }
      });
      co_await settle();
      // Acknowledged, the first one waits for its reply meanwhile.
      EXPECT_EQ(channel->outstandingPushCount(), acknowledged ? 1u : 0u);
      co_await advance(30);
      PELK_END_UNLESS_FINISHED(task);
      EXPECT_EQ(channel->outstandingPushCount(), 0u);
    });
    EXPECT_EQ(pushedEvents("access_token").size(), 3u);
  }
}

// The reply's status text decides what an acknowledged push returns; a text that is none of the
// three counts as ok.
TEST_F(ChannelPushTest, ReplyStatusTextDecidesTheResult) {
  struct Case {
    const char* text;
    PushStatus expected;
  };
  const Case cases[] = {{"ok", PushStatus::ok},
                        {"error", PushStatus::error},
                        {"timeout", PushStatus::timeout},
                        {"queued", PushStatus::ok}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    makeChannel(options(), acknowledging());
    answer("presence", [&c](const RealtimeMessageV2& push) {
      return replyTo(push, {{"status", c.text}, {"response", helpers::JSONObject{}}});
    });
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = startPush("presence");
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
      EXPECT_EQ(co_await task.value(), c.expected);
      EXPECT_EQ(channel->outstandingPushCount(), 0u);
    });
  }
}

// The receive loop runs on a thread of its own and hands a reply to the main executor as soon as
// it has read it; the sender's wait for that reply begins only in a later job of the main
// executor. A reply handed over in between is the push's answer all the same. The loop's thread
// is played by an I/O context the test runs where the reply has just been sent: its step queues
// the reply's main-executor job ahead of the wait's.
TEST_F(ChannelPushTest, AReplyQueuedBeforeTheWaitBeganIsItsAnswer) {
  makeChannel(options(), acknowledging());
  boost::asio::io_context receiveLoop;
  client->setOnPush([&](const RealtimeMessageV2& message) {
    if (message.event != "presence") return;
    auto reply = replyTo(message, {{"status", "error"}, {"response", helpers::JSONObject{}}});
    core::spawnDetached(receiveLoop.get_executor(), [channel = channel, reply = std::move(reply)] {
      return channel->onMessage(reply);
    });
    receiveLoop.poll();
  });
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startPush("presence");
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
    EXPECT_EQ(co_await task.value(), PushStatus::error);
    EXPECT_EQ(channel->outstandingPushCount(), 0u);
  });
  // The loop's step ends once the main executor took the reply.
  receiveLoop.restart();
  receiveLoop.poll();
  EXPECT_EQ(countLines("Push timed out."), 0u);
}

// After the time-out the wait is over: a late reply finds nothing to wake.
TEST_F(ChannelPushTest, LateReplyAfterTheTimeoutChangesNothing) {
  makeChannel(options(), acknowledging());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startPush("presence");
    co_await advance(10);
    PELK_END_UNLESS_FINISHED(task);
    EXPECT_EQ(co_await task.value(), PushStatus::timeout);
    const helpers::JSONObject late{{"status", "ok"}, {"response", helpers::JSONObject{}}};
    auto dispatching = dispatch(replyTo(client->pushed().at(0), late));
    co_await std::move(dispatching);
    EXPECT_EQ(channel->outstandingPushCount(), 0u);
  });
  EXPECT_EQ(countLines("Push timed out."), 1u);
}

}  // namespace
}  // namespace pelk::realtime::test
