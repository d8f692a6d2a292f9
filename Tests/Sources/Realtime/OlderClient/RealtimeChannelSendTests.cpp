/*
 * Tests how a channel sends: broadcasts that finish at once or only after the server answers,
 * acknowledged pushes mapped from the server's status or a time-out, presence track and untrack
 * frames, sends after the client is gone, and broadcasts posted over HTTP when the channel cannot
 * push. The ChannelTest fixture supplies the client, channel, in-memory transports and a virtual
 * clock. Each test runs one coroutine through run(), joins the room, spawns the send on the main
 * executor, then drives the fake server and time with reply(), settle() and advance(). Results are
 * awaited only after isFinished() is checked, so an unfinished send is reported as a failure
 * instead of being waited on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/JSONDecoder.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Sources/Realtime/OlderClient/ChannelFixture.h"

namespace pelk::realtime::older::test {
namespace {

using fakes::ScriptedReply;
using helpers::JSONArray;
using helpers::JSONObject;

class RealtimeChannelSend : public ChannelTest {
 protected:
  // Spawns channel->send on the main executor and returns the task. The lambda captures a copy of
  // the channel handle and of every argument, so the spawned work never reads the caller's locals
  // after sending returns.
  core::Task<ChannelResponse> sending(RealtimeListenTypes type, std::optional<std::string> event, JSONObject payload,
                                      JSONObject options = {}) {
    return core::spawn(core::mainExecutor(), [channel = channel, type, event, payload, options] {
      return channel->send(type, event, payload, options);
    });
  }
};

// A join with no options leaves broadcast acknowledgement off, so this send finishes with ok
// although the server never replies. The sent frame must still carry the channel's current join
// ref.
TEST_F(RealtimeChannelSend, ABroadcastWithoutAcknowledgementIsOkAtOnce) {
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    auto task = sending(RealtimeListenTypes::broadcast, "cursor", JSONObject{{"x", 1}});
    auto result = co_await task.value();
    EXPECT_EQ(result, ChannelResponse::ok);
    const RealtimeMessage frame = lastFrame("broadcast");
    // The frame's payload is the caller's payload with "type" and "event" added beside its own
    // fields, not nested under a key.
    EXPECT_EQ(frame.rawPayload, (JSONObject{{"type", "broadcast"}, {"event", "cursor"}, {"x", 1}}));
    EXPECT_EQ(frame.joinRef, channel->joinRef());
  });
}

// Only broadcast options that leave acknowledgement off answer a broadcast at once; parameters
// without broadcast options promise nothing, so the send waits for the server like any push.
TEST_F(RealtimeChannelSend, ABroadcastIsOkAtOnceOnlyWhenItsOptionsAskForNoAcknowledgement) {
  // Wraps a value as the channel's config.broadcast parameter. For example, withBroadcast(true)
  // gives {"config":{"broadcast":true}}, which is the case where the broadcast options are not an
  // object.
  auto withBroadcast = [](helpers::AnyJSON broadcast) {
    return JSONObject{{"config", JSONObject{{"broadcast", std::move(broadcast)}}}};
  };
  struct Case {
    const char* name;
    JSONObject params;
    bool atOnce;
  };
  // atOnce is true only where config.broadcast is an object whose "ack" is not true. A string
  // "yes" counts as off, while a missing broadcast object counts as waiting.
  const Case cases[] = {
      {"no parameters", {}, false},
      {"no broadcast options", JSONObject{{"config", JSONObject{{"presence", JSONObject{{"key", ""}}}}}}, false},
      {"broadcast options that are no object", withBroadcast(true), false},
      {"acknowledgement on", withBroadcast(JSONObject{{"ack", true}}), false},
      {"acknowledgement off", withBroadcast(JSONObject{{"ack", false}}), true},
      {"acknowledgement unset", withBroadcast(JSONObject{{"self", true}}), true},
      {"acknowledgement no boolean", withBroadcast(JSONObject{{"ack", "yes"}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case, so no case inherits the previous case's channel, connection or
    // timers.
    client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
    run([&]() -> core::awaitable<void> {
      co_await open();
      channel = client->channel("room");
      // The params decide the outcome, so they are set before the channel subscribes and joins.
      channel->setParams(c.params);
      channel->subscribe(std::nullopt, nullptr);
      co_await settle();
      // Answering the join with ok makes the channel joined; only then is the broadcast sent.
      reply(lastFrame("phx_join"), "ok");
      co_await settle();
      auto task = sending(RealtimeListenTypes::broadcast, "cursor", JSONObject{{"x", 1}});
      co_await settle();
      if (!c.atOnce) {
        // 9.999 s is just short of the ten seconds after which an unanswered send times out in the
        // next test. A send that waits for the server must therefore still be pending here, and
        // only the explicit reply can finish it.
        co_await advance(9.999);
        EXPECT_FALSE(task.isFinished()) << "answered before the server";
        reply(lastFrame("broadcast"), "ok");
        co_await settle();
      }
      EXPECT_TRUE(task.isFinished());
      if (task.isFinished()) {
        auto result = co_await task.value();
        EXPECT_EQ(result, ChannelResponse::ok);
      }
      // Disconnecting and settling inside the run ends this client's work before the next case
      // replaces it.
      client->disconnect();
      co_await settle();
    });
  }
}

// What the server answers (or not) decides the result; each send returns exactly once.
TEST_F(RealtimeChannelSend, AnAcknowledgedSendReturnsTheServersAnswer) {
  struct Case {
    const char* name;
    RealtimeListenTypes type;
    JSONObject options;
    // When status is set, reply() answers the sent frame with it; when it is empty, the server
    // stays silent.
    std::optional<std::string> status;  // none: no answer
    // Seconds to advance before the send must be finished; zero means the reply alone finishes it.
    double wait;
    ChannelResponse result;
  };
  // The default time-out is ten seconds, and the "timeout" option of 2 shortens it. A status other
  // than "ok" or "error", such as "maybe", maps to error.
  const Case cases[] = {
      {"broadcast ok", RealtimeListenTypes::broadcast, {}, "ok", 0, ChannelResponse::ok},
      {"broadcast refused", RealtimeListenTypes::broadcast, {}, "error", 0, ChannelResponse::error},
      {"broadcast unanswered", RealtimeListenTypes::broadcast, {}, std::nullopt, 10, ChannelResponse::timedOut},
      {"own time-out", RealtimeListenTypes::broadcast, JSONObject{{"timeout", 2}}, std::nullopt, 2, ChannelResponse::timedOut},
      {"unknown status", RealtimeListenTypes::broadcast, {}, "maybe", 0, ChannelResponse::error},
      {"presence ok", RealtimeListenTypes::presence, {}, "ok", 0, ChannelResponse::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
    run([&]() -> core::awaitable<void> {
      RealtimeChannelOptions options;
      // With acknowledgement on, a broadcast waits for the server's reply exactly as a presence
      // push does.
      options.broadcastAcknowledge = true;
      co_await joinRoom(nullptr, options);
      auto task = sending(c.type, std::nullopt, JSONObject{{"n", 1}}, c.options);
      co_await settle();
      // toString(c.type) names the event of the frame to answer, for example "broadcast" or
      // "presence".
      if (c.status) reply(lastFrame(toString(c.type)), *c.status);
      // Worked example: with wait 10, the test advances 9.999 s and expects the task unfinished,
      // then advances 0.001 s more to reach exactly 10, where the time-out fires. With wait 0, the
      // test advances nothing.
      const double almost = c.wait > 0 ? c.wait - 0.001 : 0;
      co_await advance(almost);
      if (c.wait > 0) {
        EXPECT_FALSE(task.isFinished());
        co_await advance(0.001);
      }
      co_await settle();
      EXPECT_TRUE(task.isFinished());
      if (task.isFinished()) {
        auto result = co_await task.value();
        EXPECT_EQ(result, c.result);
      }
      client->disconnect();
      co_await settle();
    });
  }
}

// track sends a presence frame with event "track" and the state under "payload"; untrack sends
// event "untrack" with no payload key. Each finishes only once the server replies ok.
TEST_F(RealtimeChannelSend, TrackAndUntrackSendPresenceEvents) {
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    // Spawned, because track does not return until the reply arrives; settle() lets the frame go
    // out before reply() answers it.
    auto tracking = core::spawn(core::mainExecutor(), [channel = channel] { return channel->track(JSONObject{{"name", "Ann"}}); });
    co_await settle();
    reply(lastFrame("presence"), "ok");
    auto tracked = co_await tracking.value();
    EXPECT_EQ(tracked, ChannelResponse::ok);
    EXPECT_EQ(lastFrame("presence").rawPayload,
              (JSONObject{{"type", "presence"}, {"event", "track"}, {"payload", JSONObject{{"name", "Ann"}}}}));
    auto untracking = core::spawn(core::mainExecutor(), [channel = channel] { return channel->untrack(); });
    co_await settle();
    reply(lastFrame("presence"), "ok");
    auto untracked = co_await untracking.value();
    EXPECT_EQ(untracked, ChannelResponse::ok);
    EXPECT_EQ(lastFrame("presence").rawPayload, (JSONObject{{"type", "presence"}, {"event", "untrack"}}));
  });
}

// With its client gone the channel has no socket to send on: a send there returns an error
// instead of waiting for ever.
TEST_F(RealtimeChannelSend, ASendWithoutAClientIsAnError) {
  run([&]() -> core::awaitable<void> {
    RealtimeChannelOptions options;
    options.broadcastAcknowledge = true;
    co_await joinRoom(nullptr, options);
    client->disconnect();
    client.reset();
    co_await settle();
    // After the client is reset, the channel reports no socket. The channel does not keep its
    // client alive.
    PELK_CO_ASSERT_EQ(channel->socket(), nullptr);
    auto tracking = core::spawn(core::mainExecutor(), [channel = channel] { return channel->track(JSONObject{}); });
    // Sixty seconds is far past the ten-second time-out, yet the expected result is error, not
    // timedOut. The send gave up because there was no socket, not because it waited.
    co_await advance(60);
    EXPECT_TRUE(tracking.isFinished());
    if (tracking.isFinished()) {
      auto tracked = co_await tracking.value();
      EXPECT_EQ(tracked, ChannelResponse::error);
    }
  });
}

TEST(RealtimeChannelBroadcastEndpoint, DerivesTheHTTPAddressFromTheSocketEndpoint) {
  struct Case {
    const char* endPoint;
    const char* url;
  };
  const Case cases[] = {
      {"wss://example.test/realtime/v1/websocket", "https://example.test/realtime/v1/api/broadcast"},
      {"ws://example.test/socket/", "http://example.test/api/broadcast"},
      {"ws://example.test/socket/websocket", "http://example.test/api/broadcast"},
      {"ws://example.test/realtime///", "http://example.test/realtime/api/broadcast"},
      {"http://example.test/realtime/v1", "http://example.test/realtime/v1/api/broadcast"},
  };
  InMemoryTransports transports;
  for (const Case& c : cases) {
    auto client = RealtimeClient::make(c.endPoint, {}, transports.factory(), nullptr);
    EXPECT_EQ(RealtimeChannel::make("realtime:room", {}, client)->broadcastEndpointURL(), c.url) << c.endPoint;
  }
  // However long the run of trailing slashes, it goes like a short one.
  auto client = RealtimeClient::make("ws://example.test/realtime" + std::string(100000, '/'), {}, transports.factory(),
                                     nullptr);
  EXPECT_EQ(RealtimeChannel::make("realtime:room", {}, client)->broadcastEndpointURL(),
            "http://example.test/realtime/api/broadcast");
}

// A broadcast on a channel that cannot push goes to the broadcast endpoint over HTTP, never
// to the socket.
class RealtimeChannelHTTPBroadcast : public ChannelTest {
 protected:
  // Builds a client that is never connected, so the channel has not joined and cannot push. The
  // params are passed through a closure only when given. result starts as timedOut, so a run that
  // ends without the send finishing fails the caller's check.
  ChannelResponse broadcastThrough(const std::string& endPoint, std::optional<helpers::JSONObject> params) {
    client = RealtimeClient::make(endPoint, {{"X-Custom", "yes"}}, transports.factory(),
                                  params ? RealtimeClient::Params([params] { return params; }) : nullptr);
    channel = client->channel("room");
    ChannelResponse result = ChannelResponse::timedOut;
    run([&]() -> core::awaitable<void> {
      auto sendingTask = core::spawn(core::mainExecutor(), [channel = channel] {
        return channel->send(RealtimeListenTypes::broadcast, "cursor", JSONObject{{"x", 1}});
      });
      result = co_await sendingTask.value();
    });
    // No transport was ever created, which shows the send went only over HTTP.
    EXPECT_EQ(transports.count(), 0u) << "the socket is never touched";
    return result;
  }

  // Fake HTTP server; each case scripts its broadcast reply and reads back the requests it
  // received.
  fakes::FakeChannelServer server;
};

TEST_F(RealtimeChannelHTTPBroadcast, PostsTheMessageAndMapsTheStatus) {
  struct Case {
    std::optional<std::string> token;
    ScriptedReply reply;
    ChannelResponse result;
  };
  // Both 2xx replies, 202 with an empty text body and 200 with JSON, map to ok; 400 and 500 map to
  // error. The case without a token checks that no apikey header is sent.
  const Case cases[] = {
      {"anon-key", ScriptedReply::text(202, ""), ChannelResponse::ok},
      {std::nullopt, ScriptedReply::json(200, "{}"), ChannelResponse::ok},
      {"anon-key", ScriptedReply::json(400, R"({"error":"bad"})"), ChannelResponse::error},
      {"anon-key", ScriptedReply::text(500, "down"), ChannelResponse::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    server.setBroadcastReply(c.reply);
    std::optional<JSONObject> params;
    // An "apikey" parameter becomes the request's apikey header. Without it, the header is
    // expected to be absent, matching a nullopt token.
    if (c.token) params = JSONObject{{"apikey", *c.token}};
    EXPECT_EQ(broadcastThrough(server.httpURL() + "/realtime/v1", params), c.result);
    const auto requests = server.broadcastRequests();
    if (requests.empty()) {
      ADD_FAILURE() << "no request";
      continue;
    }
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/realtime/v1/api/broadcast");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Custom"), "yes");
    EXPECT_EQ(request.header("apikey"), c.token);
    // Each message carries the channel's name as its topic and the same payload the socket frame
    // would hold; the body wraps the messages in a "messages" array.
    const JSONObject message{{"topic", "room"},
                             {"event", "cursor"},
                             {"payload", JSONObject{{"type", "broadcast"}, {"event", "cursor"}, {"x", 1}}}};
    EXPECT_EQ(helpers::JSONDecoder::library().decodeValue(request.body),
              helpers::AnyJSON(JSONObject{{"messages", JSONArray{message}}}));
  }
}

TEST_F(RealtimeChannelHTTPBroadcast, AFailedRequestIsAnError) {
  std::string endPoint;
  {
    // The server is destroyed at the end of this block, leaving a URL nobody answers on, so the
    // request fails and the send maps that failure to error.
    fakes::FakeChannelServer gone;
    endPoint = gone.httpURL() + "/realtime/v1";
  }
  EXPECT_EQ(broadcastThrough(endPoint, std::nullopt), ChannelResponse::error);
}

}  // namespace
}  // namespace pelk::realtime::older::test
