/*
 * Runs the channel's own operations against frames fed in by hand: an acknowledged push answered
 * by a reply, a postgres binding carried in the join, listeners refused while the join is pending,
 * and a requested close. Each test spawns the operation on the main executor, settles so that it
 * sends its message, then passes the server's answer to onMessage through `receive`, and awaits
 * the operation's result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Sources/Realtime/ChannelTestSupport.h"
#include "Tests/Sources/Realtime/DispatchFixture.h"

// Dispatch meeting the channel's own join, push and leave.
namespace pelk::realtime::test {
namespace {

using core::awaitable;

// Uses the ChannelTest helpers (makeChannel, settle, pushedEvents, countLines) and adds an
// awaitable wrapper around onMessage.
class ChannelReplyTest : public ChannelTest {
 protected:
  // Lets a test coroutine await the handling of a frame inline, before checking state that depends
  // on it.
  awaitable<void> receive(RealtimeMessageV2 message) {
    auto handling = channel->onMessage(std::move(message));
    co_await std::move(handling);
  }
};

// The status text of a reply is what its push returns; a text the client does not know counts as
// ok. The push is answered even when the response is of no use.
TEST_F(ChannelReplyTest, AReplyAnswersItsOutstandingPush) {
  // Status texts are written as JSON strings. "maybe" must count as ok, and a response whose
  // binding has no id must still answer the push with ok.
  const struct {
    const char* status;
    const char* response;
    PushStatus returned;
  } cases[] = {
      {"\"ok\"", "{}", PushStatus::ok},
      {"\"error\"", "{}", PushStatus::error},
      {"\"timeout\"", "{}", PushStatus::timeout},
      {"\"maybe\"", "{}", PushStatus::ok},
      {"\"ok\"", R"({"postgres_changes":[{"schema":"public"}]})", PushStatus::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.response);
    // An acknowledging channel makes the push wait for a reply, so exactly one push is outstanding
    // after settle.
    makeChannel(options(), acknowledging());
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<PushStatus> {
        auto pushing = channel->push("broadcast", std::nullopt, {{"n", 1}});
        co_return co_await std::move(pushing);
      });
      co_await settle();
      EXPECT_EQ(channel->outstandingPushCount(), 1u);
      // The ref "1" is that of the first push this channel sent, so this reply answers it.
      co_await receive(replyFrame(c.status, c.response, "1"));
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
      EXPECT_EQ(co_await task.value(), c.returned);
      // Once answered, the push no longer counts as outstanding.
      EXPECT_EQ(channel->outstandingPushCount(), 0u);
    });
  }
}

// A binding registered just before a subscribe is part of that subscribe's join.
TEST_F(ChannelReplyTest, AListenerRegisteredBeforeSubscribingIsInTheJoin) {
  makeChannel(options());
  // Registered before subscribing, so its event, schema, table and filter must go out in the join.
  auto token = channel->onPostgresChange<InsertAction>("public", "t", "id=eq.1", [](const InsertAction&) {});
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      auto subscribing = channel->subscribeWithError();
      co_await std::move(subscribing);
    });
    co_await settle();
    const auto joins = pushedEvents("phx_join");
    EXPECT_EQ(joins.size(), 1u);
    if (!joins.empty()) {
      // The join's config.postgres_changes lists the binding without an id; the server's accepted
      // reply below adds id 1, which lets subscribeWithError finish.
      const auto changes = joins[0].payload.at("config").objectValue()->at("postgres_changes");
      EXPECT_EQ(changes, helpers::AnyJSON(helpers::JSONArray{helpers::AnyJSON(helpers::JSONObject{
                             {"event", "INSERT"}, {"schema", "public"}, {"table", "t"}, {"filter", "id=eq.1"}})}));
      co_await receive(acceptedJoin(R"([{"id":1,"event":"INSERT","schema":"public","table":"t","filter":"id=eq.1"}])"));
    }
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
    co_await task.value();
  });
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribed);
}

// While the join is under way it is too late for postgres and presence listeners as well.
TEST_F(ChannelReplyTest, ListenersAreRefusedWhileTheJoinIsUnderWay) {
  makeChannel(options());
  RecordingReporter reporter;
  std::vector<RealtimeChannelV2::Token> tokens;
  runReporting(reporter, [&]() -> awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      auto subscribing = channel->subscribeWithError();
      co_await std::move(subscribing);
    });
    co_await settle();
    // After settle, the join has been sent but not answered, so the channel is still subscribing.
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribing);
    // Both registrations come after the join was sent: each must raise one misuse report and add
    // nothing to the join already pushed.
    tokens.push_back(channel->onPostgresChange<AnyAction>("public", "t", std::nullopt, [](const AnyAction&) {}));
    tokens.push_back(channel->onPresenceChange([](const PresenceAction&) {}));
    // No reply will come, so cancelling the task is what ends the pending subscribe.
    task.cancel();
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
  });
  EXPECT_EQ(reporter.messages().size(), 2u);
  const auto joins = pushedEvents("phx_join");
  ASSERT_EQ(joins.size(), 1u);
  // The one join pushed carries an empty postgres_changes list, because the late listener was
  // refused.
  EXPECT_EQ(joins[0].payload.at("config").objectValue()->at("postgres_changes"), helpers::AnyJSON(helpers::JSONArray{}));
}

// A close the channel asked for by leaving only sets `unsubscribed`: its streams stay open for a
// later subscribe.
TEST_F(ChannelReplyTest, AnAskedCloseLeavesTheStreamsOpen) {
  makeChannel(options());
  // The reader loops until the iterator's next yields false, that is, until the stream ends, and
  // only then sets `ended`.
  auto changes = channel->postgresChange<AnyAction>("public", "t");
  bool ended = false;
  auto reader = core::spawn(core::mainExecutor(), [changes, &ended]() -> awaitable<void> {
    auto iterator = changes.makeAsyncIterator();
    for (;;) {
      auto pull = iterator.next();
      if (!co_await std::move(pull)) break;
    }
    ended = true;
  });
  pelk::test::runMain([&]() -> awaitable<void> {
    // An accepted join subscribes the channel, so the unsubscribe below has something to leave.
    co_await receive(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
    auto leaving = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      auto unsubscribing = channel->unsubscribe();
      co_await std::move(unsubscribing);
    });
    co_await settle();
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribing);
    // This phx_close answers the channel's own leave, so it completes the unsubscribe rather than
    // taking the channel out of its client.
    co_await receive(frame(R"({"topic":"realtime:room","event":"phx_close","payload":{}})"));
    co_await settle();
    PELK_END_UNLESS_FINISHED(leaving);
  });
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
  // The asked close must not end the stream: the reader is still waiting.
  EXPECT_FALSE(ended);
  EXPECT_EQ(countLines("Unsubscribed from channel realtime:room"), 1u);
  // Only cancelling the reader ends its loop; drainMain runs the pending jobs so that `ended` is
  // set before the check.
  reader.cancel();
  pelk::test::drainMain();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace pelk::realtime::test
