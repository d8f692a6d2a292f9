/*
 * Tests of the client's heartbeat and reconnection timing. Each test runs as one task on the main
 * loop under the fixture's manual clock, so times such as 25, 50 and 57 seconds are exact and the
 * order of events is fixed. A test moves the clock with advance or advanceTo, then checks what the
 * in-memory sockets recorded (sent frames, closes) and when the transport dialed. Table tests
 * build their own transport per case, so each case's dial count starts at zero.
 */
#include <gtest/gtest.h>

#include "Tests/Sources/Realtime/RealtimeClientV2Fixture.h"

namespace pelk::realtime::test {
namespace {

using Close = InMemoryWebSocket::Close;
using Status = RealtimeClientStatus;

// The frame the client writes for a heartbeat: topic "phoenix" and an empty payload, compared with
// what the socket recorded.
RealtimeMessageV2 heartbeat(std::string ref) { return message(std::move(ref), "phoenix", "heartbeat"); }

TEST_F(RealtimeClientV2Test, AnUnansweredHeartbeatIsFoundOneIntervalLaterAndTheClientDialsAgain) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    std::vector<HeartbeatStatus> beats;
    auto token = client->onHeartbeat([&](HeartbeatStatus status) { beats.push_back(status); });
    auto stream = client->heartbeat();
    co_await connect(client);
    auto first = transport.lastSocket();

    // Connecting happens at time 0, so nothing is written at 24.9 and the first heartbeat, with
    // reference "1", goes out at exactly 25.
    co_await advanceTo(24.9);
    EXPECT_TRUE(first->sentTexts().empty());
    co_await advanceTo(25);
    EXPECT_EQ(first->sentMessages(), std::vector<RealtimeMessageV2>{heartbeat("1")});
    EXPECT_EQ(client->heartbeatStatus(), HeartbeatStatus::sent);

    // At the next tick, 50, reference "1" is still pending, so the client closes instead of
    // writing a second heartbeat.
    co_await advanceTo(50);
    EXPECT_EQ(client->heartbeatStatus(), HeartbeatStatus::timeout);
    EXPECT_TRUE(logged("Heartbeat timeout - previous heartbeat not acknowledged"));
    EXPECT_EQ(first->closes(), (std::vector<Close>{{std::nullopt, "heartbeat timeout"}}));
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(first->sentTexts().size(), 1u);

    // The redial comes 7 seconds after the close at 50: still one dial at 56.9, the second at 50 +
    // 7 = 57.
    co_await advanceTo(56.9);
    EXPECT_EQ(transport.dialCount(), 1u);
    co_await advanceTo(57);
    const auto dials = transport.dials();
    PELK_CO_ASSERT_EQ(dials.size(), 2u);
    EXPECT_EQ(dials.at(0).time, core::seconds(0));
    EXPECT_EQ(dials.at(1).time, core::seconds(57));
    EXPECT_EQ(client->status(), Status::connected);
    // The handler saw both statuses in order; settle lets any queued handler calls run before the
    // check.
    co_await settle();
    EXPECT_EQ(beats, (std::vector<HeartbeatStatus>{HeartbeatStatus::sent, HeartbeatStatus::timeout}));
    // The stream skips the time before the first heartbeat too.
    auto iterator = stream.makeAsyncIterator();
    // Both values are read long after they happened, so the stream must have kept them.
    auto firstBeat = co_await iterator.next();
    auto secondBeat = co_await iterator.next();
    EXPECT_EQ(firstBeat, HeartbeatStatus::sent);
    EXPECT_EQ(secondBeat, HeartbeatStatus::timeout);
  });
}

// Whatever answers the pending reference clears it, so the next step sends a new heartbeat
// instead of giving up the connection; only a "phoenix" reply sets the heartbeat status.
TEST_F(RealtimeClientV2Test, AReplyToThePendingHeartbeatClearsItWhateverItsTopic) {
  struct Case {
    const char* name;
    RealtimeMessageV2 reply;
    HeartbeatStatus status;
    bool timesOut;
  };
  const Case cases[] = {
      {"ok", message("1", "phoenix", "phx_reply", {{"status", "ok"}, {"response", helpers::JSONObject{}}}),
       HeartbeatStatus::ok, false},
      {"error", message("1", "phoenix", "phx_reply", {{"status", "error"}}), HeartbeatStatus::error, false},
      {"other topic", message("1", "realtime:room", "phx_reply", {{"status", "ok"}}), HeartbeatStatus::sent, false},
      {"other ref", message("7", "phoenix", "phx_reply", {{"status", "ok"}}), HeartbeatStatus::ok, true},
  };
  // The fixture's clock is not reset between cases, so each case reads its own start time with
  // now() and measures from there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryTransport transport;
    run([&]() -> core::awaitable<void> {
      auto client = makeClient(transport);
      co_await connect(client);
      const auto start = now();
      auto socket = transport.lastSocket();
      co_await advanceTo(start + 25);
      // The reply arrives at start + 25, right after the heartbeat. In "other ref" reference "7"
      // leaves "1" pending, so the tick at start + 50 times out even though the status became ok.
      // In "other topic" the pending reference clears, but the status stays sent.
      socket->receiveMessage(c.reply);
      co_await advanceTo(start + 30);
      EXPECT_EQ(client->heartbeatStatus(), c.status);

      co_await advanceTo(start + 50);
      if (c.timesOut) {
        EXPECT_EQ(socket->closes().size(), 1u);
        EXPECT_EQ(client->heartbeatStatus(), HeartbeatStatus::timeout);
      } else {
        EXPECT_TRUE(socket->closes().empty());
        // Without a time-out, the tick at start + 50 writes a new heartbeat with reference "2".
        EXPECT_EQ(socket->sentMessages(), (std::vector<RealtimeMessageV2>{heartbeat("1"), heartbeat("2")}));
        EXPECT_TRUE(logged("heartbeat received"));
      }
      client->disconnect();
    });
  }
}

// The first reconnect's wait is cancelled by the second at 3, so the only new dial comes at 3 + 7
// = 10, and none follows up to 30.
TEST_F(RealtimeClientV2Test, TwoQuickReconnectionsDialOnceAfterTheLatter) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    co_await connect(client);
    client->reconnect();
    co_await advance(3);
    client->reconnect();
    co_await advanceTo(9.9);
    EXPECT_EQ(transport.dialCount(), 1u);
    EXPECT_TRUE(logged("Reconnect cancelled, returning"));
    co_await advanceTo(10);
    co_await advanceTo(30);
    const auto dials = transport.dials();
    PELK_CO_ASSERT_EQ(dials.size(), 2u);
    EXPECT_EQ(dials.at(1).time, core::seconds(10));
    EXPECT_EQ(client->status(), Status::connected);
  });
}

// The server close at 0 schedules a dial at 7; the disconnect at 3 cancels it, so 120 seconds
// later there is still one dial.
TEST_F(RealtimeClientV2Test, ADisconnectDuringTheReconnectDelayLeavesTheClientDisconnected) {
  run([&]() -> core::awaitable<void> {
    auto client = makeClient();
    co_await connect(client);
    transport.lastSocket()->receiveClose(4000, "bye");
    co_await advance(3);
    client->disconnect();
    co_await advance(120);
    EXPECT_EQ(transport.dialCount(), 1u);
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_TRUE(logged("Reconnect cancelled, returning"));
  });
}

}  // namespace
}  // namespace pelk::realtime::test
