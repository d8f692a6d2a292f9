/*
 * Exercises the fake channel server over plain ws, through a test channel client and plain HTTP
 * requests. It covers the codec's object form and version mapping, what the websocket upgrade
 * records and how it answers, scripted heartbeat and join replies, leave, how changes are matched
 * to bindings, the frame log and its waits, broadcast echo and HTTP route, injected faults, the
 * /__fake control routes, and the standalone program. Most tests join through JoinedClient, which
 * reads the join's reply and the system message before the test runs. Binding ids come from one
 * counter per server, so every expectation about ids depends on the order in which bindings were
 * joined.
 */
#include "Tests/Fakes/FakeChannelServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>

#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Fakes/QueryItems.h"
#include "Tests/Fakes/tests/TestChannelClient.h"
#include "Tests/Fakes/tests/TestHTTPClient.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::fakes;
using namespace pelk::fakes::probe;
using nlohmann::json;
using testing::ElementsAre;
using testing::Optional;

namespace {

// The topic every joined client uses; emitChange and sendToTopic aim at it.
constexpr const char* topic = "realtime:shares";

// Builds one postgres_changes binding in the public schema; a null event is accepted, and a filter
// is added only when one is given.
json binding(json event, std::string table, std::optional<std::string> filter = std::nullopt) {
  json entry = {{"event", std::move(event)}, {"schema", "public"}, {"table", std::move(table)}};
  if (filter) entry["filter"] = *filter;
  return entry;
}

ChannelMessage joinMessage(const std::string& onTopic, const std::string& ref, json bindings = json::array()) {
  json payload = {{"config",
                   {{"broadcast", {{"ack", false}, {"self", false}}},
                    {"presence", {{"key", ""}, {"enabled", false}}},
                    {"postgres_changes", std::move(bindings)},
                    {"private", false}}},
                  {"access_token", "token-1"},
                  {"version", "realtime-test/1"}};
  // The join ref and the ref are the same value, which is why replies and phx_close later carry it
  // in both places.
  return ChannelMessage{ref, ref, onTopic, "phx_join", std::move(payload)};
}

// A heartbeat has no join ref and always goes to the "phoenix" topic.
ChannelMessage heartbeat(const std::string& ref) { return ChannelMessage{std::nullopt, ref, "phoenix", "heartbeat", json::object()}; }

// A connection joined to `topic` with these bindings; the join's reply and system message are read.
struct JoinedClient {
  // Reads exactly two frames, the reply and then the system message, so the next frame a test
  // reads comes after the join.
  JoinedClient(FakeChannelServer& server, json bindings) : client(server.port()) {
    client.send(joinMessage(topic, "1", std::move(bindings)));
    reply = client.nextMessage();
    system = client.nextMessage();
  }
  TestChannelClient client;
  std::optional<ChannelMessage> reply;
  std::optional<ChannelMessage> system;
};

TEST(FakeChannelCodec, ObjectFormRoundTripsAndRejectsMalformedFrames) {
  ChannelMessage message{std::nullopt, "7", "phoenix", "heartbeat", json::object()};
  // The encoded form leaves out join_ref when it is null.
  EXPECT_EQ(json::parse(encode(message, ChannelWireFormat::object)),
            json::parse(R"({"ref":"7","topic":"phoenix","event":"heartbeat","payload":{}})"));
  // Decoding accepts an explicit null join_ref and yields the same message.
  EXPECT_THAT(decode(R"({"join_ref":null,"ref":"7","topic":"phoenix","event":"heartbeat","payload":{}})",
                     ChannelWireFormat::object),
              Optional(message));
  // In order: not JSON, the array form, a missing payload, a non-object payload, a non-string
  // topic and a non-string ref.
  for (const char* malformed : {"not json", R"(["1","1","t","e",{}])", R"({"topic":"t","event":"e"})",
                                R"({"topic":"t","event":"e","payload":[]})", R"({"topic":1,"event":"e","payload":{}})",
                                R"({"ref":7,"topic":"t","event":"e","payload":{}})"}) {
    EXPECT_FALSE(decode(malformed, ChannelWireFormat::object)) << malformed;
  }
  EXPECT_EQ(wireFormatForVersion(std::nullopt), ChannelWireFormat::object);
  EXPECT_EQ(wireFormatForVersion("1.0.0"), ChannelWireFormat::object);
  EXPECT_EQ(wireFormatForVersion("2.0.0"), ChannelWireFormat::array);
  // An unknown version gives no format at all, which is also why an upgrade asking for 9.9.9 is
  // answered with 400 below.
  EXPECT_FALSE(wireFormatForVersion("9.9.9"));  // refused rather than misread
}

TEST(FakeChannelServerUpgrade, RecordsTheQueryAndHeaders) {
  FakeChannelServer server;
  // The third argument supplies the request headers.
  TestChannelClient client(server.port(), defaultChannelTarget, {{"apikey", "anon-key"}, {"X-Client-Info", "pelk/1"}});
  auto upgrades = server.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].path(), "/realtime/v1/websocket");
  // Query values are read from the recorded target, which includes the vsn the client sent.
  EXPECT_EQ(QueryItems(upgrades[0].target).value("apikey"), "anon-key");
  EXPECT_EQ(QueryItems(upgrades[0].target).value("vsn"), "1.0.0");
  EXPECT_EQ(upgrades[0].header("apikey"), "anon-key");
  // Looked up in lower case although it was sent as "X-Client-Info", so the header lookup ignores
  // case.
  EXPECT_EQ(upgrades[0].header("x-client-info"), "pelk/1");
}

TEST(FakeChannelServerUpgrade, AnswersAsScriptedOrByThePath) {
  struct Case {
    std::optional<unsigned> refusal;
    std::string target;
    // 101 means the upgrade was accepted.
    unsigned status;
  } cases[] = {
      {std::nullopt, defaultChannelTarget, 101},
      {401, defaultChannelTarget, 401},
      {503, defaultChannelTarget, 503},
      {std::nullopt, "/realtime/v1/websocket?apikey=k&vsn=9.9.9", 400},
      {std::nullopt, "/elsewhere?vsn=1.0.0", 404},
  };
  for (const auto& test : cases) {
    FakeChannelServer server;
    // A fresh server for each case, so a refusal never carries over; nullopt leaves the server to
    // answer by path and version.
    server.refuseUpgrades(test.refusal);
    EXPECT_EQ(upgradeStatus(server.port(), test.target), test.status) << test.target;
  }
}

TEST(FakeChannelServerHeartbeat, RepliesWithTheSameRefAsScripted) {
  struct Case {
    HeartbeatScript script;
    std::string status;
  } cases[] = {{HeartbeatScript::ok, "ok"}, {HeartbeatScript::error, "error"}};
  for (const auto& test : cases) {
    FakeChannelServer server;
    server.setHeartbeatScript(test.script);
    TestChannelClient client(server.port());
    client.send(heartbeat("42"));
    auto reply = client.nextMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->topic, "phoenix");
    EXPECT_EQ(reply->event, "phx_reply");
    EXPECT_EQ(reply->ref, "42");
    // Heartbeat replies carry no join ref.
    EXPECT_FALSE(reply->joinRef);
    // Both scripts answer with the same shape and differ only in the status.
    EXPECT_EQ(reply->payload, (json{{"status", test.status}, {"response", json::object()}}));
  }
}

TEST(FakeChannelServerHeartbeat, SilentScriptLeavesTheBeatUnanswered) {
  FakeChannelServer server;
  TestChannelClient client(server.port());
  // Set after the client connected, so the script applies to connections that are already open.
  server.setHeartbeatScript(HeartbeatScript::silent);
  client.send(heartbeat("1"));
  // Waits until beat "1" is logged, so it was received under the silent script before the script
  // is switched back.
  server.frameLog().waitForCount(1);
  server.setHeartbeatScript(HeartbeatScript::ok);
  client.send(heartbeat("2"));
  // Frames are answered in order, so the first answer being to "2" shows "1" got none.
  EXPECT_EQ(client.nextMessage()->ref, "2");
}

TEST(FakeChannelServerJoin, GivesEachBindingAServerWideIdAndAcknowledges) {
  FakeChannelServer server;
  // The second binding has a null event, and it is still given an id.
  JoinedClient first(server, json::array({binding("INSERT", "share_notifications"), binding(nullptr, "spaces")}));
  ASSERT_TRUE(first.reply);
  EXPECT_EQ(first.reply->event, "phx_reply");
  EXPECT_EQ(first.reply->ref, "1");
  EXPECT_EQ(first.reply->joinRef, "1");
  EXPECT_EQ(first.reply->topic, topic);
  EXPECT_EQ(first.reply->payload["status"], "ok");
  json withIds = json::array({binding("INSERT", "share_notifications"), binding(nullptr, "spaces")});
  withIds[0]["id"] = 1;
  withIds[1]["id"] = 2;
  // The ids follow the order of the request, starting at 1 on a fresh server.
  EXPECT_EQ(first.reply->payload["response"]["postgres_changes"], withIds);
  ASSERT_TRUE(first.system);
  EXPECT_EQ(first.system->event, "system");
  EXPECT_EQ(first.system->payload["status"], "ok");

  // The counter is the server's, not the connection's.
  JoinedClient second(server, json::array({binding("*", "collab_sessions")}));
  // The first client used ids 1 and 2, so the second client's first binding gets 3.
  EXPECT_EQ(second.reply->payload["response"]["postgres_changes"][0]["id"], 3);
}

TEST(FakeChannelServerJoin, ScriptedAnswers) {
  struct Case {
    JoinScript script;
    // The first frame after the join.
    std::string firstEvent;  // of the first frame after the join; "phx_reply" to heartbeat 9 when silent
    std::optional<std::string> firstRef;
    json firstPayload;
  } cases[] = {
      {{JoinScript::Kind::error, "no such table", true}, "phx_reply", "1",
       {{"status", "error"}, {"response", {{"reason", "no such table"}}}}},
      {{JoinScript::Kind::systemAck, "", false}, "system", std::nullopt, nullptr},
      {{JoinScript::Kind::silent, "", true}, "phx_reply", "9", {{"status", "ok"}, {"response", json::object()}}},
  };
  for (const auto& test : cases) {
    FakeChannelServer server;
    server.setJoinScript(test.script);
    TestChannelClient client(server.port());
    client.send(joinMessage(topic, "1", json::array({binding("INSERT", "spaces")})));
    client.send(heartbeat("9"));
    auto first = client.nextMessage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, test.firstEvent);
    EXPECT_EQ(first->ref, test.firstRef);
    // A null expected payload means only the status is checked.
    if (!test.firstPayload.is_null()) {
      EXPECT_EQ(first->payload, test.firstPayload);
    } else {
      EXPECT_EQ(first->payload["status"], "ok");
    }
  }
}

TEST(FakeChannelServerJoin, HeldAnswerComesAfterLaterTrafficOnceReleased) {
  FakeChannelServer server;
  JoinScript script;
  // Holds the join's answers until released; the join itself still takes effect.
  script.held = true;
  server.setJoinScript(script);
  TestChannelClient client(server.port());
  client.send(joinMessage(topic, "1", json::array({binding("INSERT", "spaces")})));
  client.send(heartbeat("2"));
  auto first = client.nextMessage();
  ASSERT_TRUE(first);
  // The heartbeat is answered while the join's answer is still held.
  EXPECT_EQ(first->ref, "2");
  EXPECT_EQ(first->topic, "phoenix");
  // The join was handled before the heartbeat it came before: already joined, with its id.
  server.emitChange(topic, "INSERT", "spaces", {{"id", "a"}});
  auto change = client.nextMessage();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->event, "postgres_changes");

  // The held reply and system message come out in that order, after everything sent before the
  // release.
  server.releaseHeldJoinAnswers();
  auto reply = client.nextMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ref, "1");
  EXPECT_EQ(reply->payload["response"]["postgres_changes"][0]["id"], 1);
  auto system = client.nextMessage();
  ASSERT_TRUE(system);
  EXPECT_EQ(system->event, "system");
}

TEST(FakeChannelServerJoin, ConfirmsScriptedBindingsInPlaceOfTheRequested) {
  FakeChannelServer server;
  JoinScript script;
  // Replaces what the join asked for; the reply and later changes follow this list.
  script.confirmedBindings = json::array({binding("DELETE", "collab_sessions")});
  server.setJoinScript(script);
  JoinedClient joined(server, json::array({binding("INSERT", "spaces")}));
  json expected = json::array({binding("DELETE", "collab_sessions")});
  expected[0]["id"] = 1;
  EXPECT_EQ(joined.reply->payload["response"]["postgres_changes"], expected);
  // Changes follow what was confirmed, not what was asked for.
  server.emitChange(topic, "DELETE", "collab_sessions", json::object(), {{"id", "c"}});
  // The change matches the confirmed DELETE binding, which has id 1 on this fresh server.
  EXPECT_EQ(joined.client.nextMessage()->payload["ids"], json::array({1}));
}

TEST(FakeChannelServerLeave, RepliesThenClosesWithTheJoinRef) {
  FakeChannelServer server;
  JoinedClient joined(server, json::array());
  // The leave's ref is "2", and its join ref is the join's "1".
  joined.client.send(ChannelMessage{"1", "2", topic, "phx_leave", json::object()});
  auto reply = joined.client.nextMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->event, "phx_reply");
  EXPECT_EQ(reply->ref, "2");
  EXPECT_EQ(reply->payload["status"], "ok");
  auto close = joined.client.nextMessage();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->event, "phx_close");
  EXPECT_EQ(close->topic, topic);
  EXPECT_EQ(close->joinRef, "1");
  // phx_close carries the join's ref in both fields, not the leave's.
  EXPECT_EQ(close->ref, "1");

  // Left: changes for the topic no longer reach the connection.
  server.emitChange(topic, "INSERT", "spaces", {{"id", "a"}});
  // If the change had still been sent it would come before this reply, so getting "3" first shows
  // it was not.
  joined.client.send(heartbeat("3"));
  EXPECT_EQ(joined.client.nextMessage()->ref, "3");
}

TEST(FakeChannelServerChanges, ReachOnlyTheMatchingBindingsWithTheirIds) {
  FakeChannelServer server;
  JoinedClient joined(server, json::array({
                                  binding("INSERT", "share_notifications", "recipient_id=eq.u1"),  // id 1
                                  binding("*", "collab_sessions"),                                // id 2
                                  binding("UPDATE", "share_notifications"),                       // id 3
                                  binding(nullptr, "collab_sessions"),                            // id 4
                              }));
  ASSERT_TRUE(joined.reply);
  struct Case {
    std::string type;
    std::string table;
    json record;
    // Ids in the order the server lists them.
    json ids;  // empty: nothing is sent
  } cases[] = {
      {"INSERT", "share_notifications", {{"recipient_id", "u1"}}, {1}},
      {"INSERT", "share_notifications", {{"recipient_id", "u2"}}, json::array()},
      {"UPDATE", "share_notifications", {{"recipient_id", "u2"}}, {3}},
      {"DELETE", "collab_sessions", json::object(), {2, 4}},
      {"INSERT", "spaces", {{"id", "s"}}, json::array()},
  };
  for (const auto& test : cases) {
    server.emitChange(topic, test.type, test.table, test.record);
    // Sent after the change, so when nothing matched, the marker is the first frame read.
    server.sendToTopic(topic, "marker", json::object());  // ends each case
    auto first = joined.client.nextMessage();
    ASSERT_TRUE(first);
    if (test.ids.empty()) {
      EXPECT_EQ(first->event, "marker") << test.type << " " << test.table;
      continue;
    }
    EXPECT_EQ(first->event, "postgres_changes");
    EXPECT_EQ(first->joinRef, "1");
    EXPECT_EQ(first->payload["ids"], test.ids) << test.type << " " << test.table;
    const json& data = first->payload["data"];
    EXPECT_EQ(data["type"], test.type);
    EXPECT_EQ(data["table"], test.table);
    EXPECT_EQ(data["schema"], "public");
    EXPECT_EQ(data["record"], test.record);
    EXPECT_TRUE(data.contains("commit_timestamp") && data.contains("columns") && data.contains("old_record"));
    // When a change is sent it arrives as one message ahead of the marker.
    EXPECT_EQ(joined.client.nextMessage()->event, "marker");
  }
  // A change on another topic never reaches this client, so the marker comes first.
  server.emitChange("realtime:other", "INSERT", "collab_sessions", json::object());
  server.sendToTopic(topic, "marker", json::object());
  EXPECT_EQ(joined.client.nextMessage()->event, "marker");
}

TEST(FakeChannelServerFrameLog, RecordsEveryClientFrameAndWaitsForThem) {
  FakeChannelServer server;
  JoinedClient joined(server, json::array());
  joined.client.send(ChannelMessage{"1", "2", topic, "access_token", {{"access_token", "token-2"}}});
  joined.client.send(ChannelMessage{"1", "3", topic, "access_token", {{"access_token", nullptr}}});
  // Index 1 is the second matching frame, the one with ref "3".
  auto second = server.frameLog().waitForNth(1, isEvent(topic, "access_token"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ref, "3");
  // One entry per access_token frame in arrival order; a null token is recorded as nullopt.
  EXPECT_THAT(server.accessTokens(), ElementsAre(std::optional<std::string>("token-2"), std::nullopt));

  // The join plus the two access_token frames.
  auto frames = server.frameLog().waitForCount(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].message->event, "phx_join");
  // The log keeps the whole payload, including the token sent with the join.
  EXPECT_EQ(frames[0].message->payload["access_token"], "token-1");

  // A guard that runs out gives nothing rather than hanging.
  EXPECT_FALSE(server.frameLog().waitFor(isEvent(topic, "never"), std::chrono::milliseconds(1)));
}

TEST(FakeChannelServerFrameLog, TaskWaitsLeaveTheMainExecutorRunning) {
  FakeChannelServer server;
  TestChannelClient client(server.port());
  // runMain hands back what the coroutine returns, here the message the first wait found.
  auto found = pelk::test::runMain([&]() -> pelk::core::awaitable<std::optional<ChannelMessage>> {
    auto waiting = server.waitForMessage(isEvent("phoenix", "heartbeat"));
    auto frames = server.waitForFrames(1);
    // Sent after the waits began: a wait that held this thread would run out its guard before
    // the beat was ever sent.
    client.send(heartbeat("8"));
    // Both waits return optional awaitables, taken with value().
    auto received = co_await frames.value();
    EXPECT_EQ(received.size(), 1u);
    co_return co_await waiting.value();
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ref, "8");
}

TEST(FakeChannelServerBroadcast, EchoesWhenAskedAndServesTheHTTPRoute) {
  FakeChannelServer server;
  // Echo is enabled before the join, so the broadcast sent after it comes back.
  server.echoBroadcasts(true);
  JoinedClient joined(server, json::array());
  json payload = {{"type", "broadcast"}, {"event", "cursor"}, {"payload", {{"x", 1}}}};
  joined.client.send(ChannelMessage{"1", "2", topic, "broadcast", payload});
  auto echo = joined.client.nextMessage();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->event, "broadcast");
  EXPECT_EQ(echo->payload, payload);

  // The route answers with 202 until another reply is scripted.
  EXPECT_EQ(httpRequest(server.port(), "POST", "/realtime/v1/api/broadcast", {}, R"({"messages":[]})").status, 202u);
  server.setBroadcastReply(ScriptedReply::json(400, R"({"error":"bad"})"));
  // The shorter path is served as well, and it gets the scripted reply.
  EXPECT_EQ(httpRequest(server.port(), "POST", "/api/broadcast", {}, "{}").status, 400u);
  // Both requests are recorded, whatever the reply was.
  ASSERT_EQ(server.broadcastRequests().size(), 2u);
  EXPECT_EQ(server.broadcastRequests()[0].body, R"({"messages":[]})");
}

TEST(FakeChannelServerFaults, SendsWhatAClientMustSurvive) {
  FakeChannelServer server;
  TestChannelClient client(server.port());
  client.send(heartbeat("1"));
  ASSERT_TRUE(client.nextMessage());  // the connection is registered by now
  // The three frames are read back in the order they were sent.
  server.sendText("{not json");
  server.sendBinary(std::string("\x00\x01", 2));
  // 1 << 20 is 1,048,576 bytes.
  server.sendText(std::string(1 << 20, 'x'));
  auto garbage = client.next();
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->text, "{not json");
  // Text that does not decode still arrives, with no message attached.
  EXPECT_FALSE(garbage->message);
  auto binary = client.next();
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->isText);
  EXPECT_EQ(binary->text.size(), 2u);
  EXPECT_EQ(client.next()->text.size(), 1u << 20);

  server.closeConnections(4000, "bye");
  // Once closed, next gives nothing, and the close code and reason stay readable on the client.
  EXPECT_FALSE(client.next());
  EXPECT_EQ(client.error(), boost::beast::websocket::error::closed);
  EXPECT_EQ(client.closeReason().code, 4000);
  EXPECT_EQ(client.closeReason().reason, "bye");
}

TEST(FakeChannelServerFaults, DropResetsTheConnection) {
  FakeChannelServer server;
  TestChannelClient client(server.port());
  client.send(heartbeat("1"));
  ASSERT_TRUE(client.nextMessage());
  server.dropConnections();
  EXPECT_FALSE(client.next());
  // A drop shows up as a reset, not as a websocket close.
  EXPECT_EQ(client.error(), boost::asio::error::connection_reset);
}

TEST(FakeChannelServerControl, RoutesScriptAndDriveTheServer) {
  FakeChannelServer server;
  JoinedClient joined(server, json::array({binding("INSERT", "spaces")}));
  // Emits the same kind of change emitChange does, so it goes to binding 1.
  auto change = httpRequest(server.port(), "POST", "/__fake/change", {},
                            R"({"topic":"realtime:shares","type":"INSERT","table":"spaces","record":{"id":"s1"}})");
  EXPECT_EQ(change.status, 200u);
  auto emitted = joined.client.nextMessage();
  ASSERT_TRUE(emitted);
  EXPECT_EQ(emitted->payload["ids"], json::array({1}));

  // The control route itself answers 200, and the refusal applies to the next upgrade.
  EXPECT_EQ(httpRequest(server.port(), "POST", "/__fake/refuse", {}, R"({"status":503})").status, 200u);
  EXPECT_EQ(upgradeStatus(server.port()), 503u);
  // An unknown join-script kind is refused with 400.
  EXPECT_EQ(httpRequest(server.port(), "POST", "/__fake/join-script", {}, R"({"kind":"sideways"})").status, 400u);

  auto frames = httpRequest(server.port(), "GET", "/__fake/frames").json();
  // Only the join is listed, because the control requests are HTTP, not websocket frames.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["message"]["event"], "phx_join");
}

// The standalone program: prints where it listens, speaks the protocol there, and ends cleanly on SIGTERM.
TEST(FakeChannelServerProgram, ServesUntilTerminated) {
  // Port 0 lets the program choose, and it prints the port it got on its first line.
  ChildProcess program({pelk::test::buildTreePath(PELK_FAKE_CHANNEL_SERVER_PATH).string(), "--port", "0"});
  const auto line = program.readLine();
  ASSERT_TRUE(line);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "listening on 127.0.0.1:%u", &port), 1) << *line;
  {
    // The client is scoped so it closes before the program is stopped.
    TestChannelClient client(static_cast<std::uint16_t>(port));
    client.send(heartbeat("5"));
    EXPECT_EQ(client.nextMessage()->ref, "5");
  }
  // Exit status 0 shows SIGTERM ended the program cleanly.
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

}  // namespace
