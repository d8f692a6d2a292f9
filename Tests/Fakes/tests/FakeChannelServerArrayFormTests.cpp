// The fake channel server as the older client meets it: vsn "2.0.0", frames as five-element arrays.
#include "Tests/Fakes/FakeChannelServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/tests/TestChannelClient.h"
#include "Tests/Fakes/tests/TestHTTPClient.h"

using namespace pelk::fakes;
using namespace pelk::fakes::probe;
using nlohmann::json;
using testing::Optional;

namespace {

constexpr const char* topic = "realtime:room";

json binding(std::string table, std::optional<std::string> filter = std::nullopt) {
  json entry = {{"event", "*"}, {"schema", "public"}, {"table", std::move(table)}};
  if (filter) entry["filter"] = *filter;
  return entry;
}

// What the older client sends to join: its params, with no access token in them.
ChannelMessage olderJoin(const std::string& ref, json bindings = json::array(), bool acknowledge = false) {
  json payload = {{"config",
                   {{"presence", {{"key", ""}}},
                    {"broadcast", {{"ack", acknowledge}, {"self", false}}},
                    {"postgres_changes", std::move(bindings)}}}};
  return ChannelMessage{ref, ref, topic, "phx_join", std::move(payload)};
}

// A client's close is recorded before its connection leaves the server's list, which the client's
// side of the handshake may finish before. Polled: nothing announces it; the guard bounds the wait.
void waitUntilNoConnections(const FakeChannelServer& server) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.openConnections() != 0 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The text, read back as the array the server wrote.
json wire(const TestChannelClient::Frame& frame) { return json::parse(frame.text); }

// An array-form connection joined to `topic`; the join's reply and system message are read.
struct JoinedArrayClient {
  JoinedArrayClient(FakeChannelServer& server, json bindings = json::array(), bool acknowledge = false)
      : client(server.port(), arrayChannelTarget) {
    client.send(olderJoin("1", std::move(bindings), acknowledge));
    reply = client.next();
    system = client.next();
  }
  TestChannelClient client;
  std::optional<TestChannelClient::Frame> reply;
  std::optional<TestChannelClient::Frame> system;
};

TEST(FakeChannelCodec, ArrayFormRoundTripsAndRejectsMalformedFrames) {
  struct Case {
    ChannelMessage message;
    const char* text;
  };
  const Case cases[] = {
      {{std::nullopt, "7", "phoenix", "heartbeat", json::object()}, R"([null,"7","phoenix","heartbeat",{}])"},
      {{"3", "3", topic, "phx_join", {{"config", {{"postgres_changes", json::array()}}}}},
       R"(["3","3","realtime:room","phx_join",{"config":{"postgres_changes":[]}}])"},
      {{"3", std::nullopt, topic, "broadcast", {{"event", "x"}}}, R"(["3",null,"realtime:room","broadcast",{"event":"x"}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.message, ChannelWireFormat::array), c.text);
    EXPECT_THAT(decode(c.text, ChannelWireFormat::array), Optional(c.message)) << c.text;
  }
  for (const char* malformed : {
           "not json",
           R"({"ref":"7","topic":"phoenix","event":"heartbeat","payload":{}})",  // the object form
           R"(["1","1","t","e"])",                                              // four elements
           R"(["1","1","t","e",{},"extra"])",                                   // six
           R"([1,"1","t","e",{}])",                                             // a numeric join ref
           R"(["1",1,"t","e",{}])",                                             // a numeric ref
           R"(["1","1",7,"e",{}])",                                             // a numeric topic
           R"(["1","1","t",null,{}])",                                          // no event
           R"(["1","1","t","e","payload"])",                                    // a string payload
       }) {
    EXPECT_FALSE(decode(malformed, ChannelWireFormat::array)) << malformed;
  }
}

TEST(FakeChannelServerArrayForm, AcceptsTheOlderVersionAndAnswersInItsForm) {
  FakeChannelServer server;
  EXPECT_EQ(upgradeStatus(server.port(), arrayChannelTarget), 101u);
  TestChannelClient client(server.port(), arrayChannelTarget);
  client.send(ChannelMessage{std::nullopt, "5", "phoenix", "heartbeat", json::object()});
  auto reply = client.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(wire(*reply), json::parse(R"([null,"5","phoenix","phx_reply",{"status":"ok","response":{}}])"));

  // A frame in the other form is logged, unread, and left unanswered.
  client.sendText(R"({"ref":"6","topic":"phoenix","event":"heartbeat","payload":{}})");
  client.send(ChannelMessage{std::nullopt, "7", "phoenix", "heartbeat", json::object()});
  auto next = client.nextMessage();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ref, "7");
  auto frames = server.frameLog().waitForCount(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FALSE(frames[1].message);
  EXPECT_THAT(frames[2].message, Optional(ChannelMessage{std::nullopt, "7", "phoenix", "heartbeat", json::object()}));
}

TEST(FakeChannelServerArrayForm, JoinRepliesWithTheBindingsAndTheJoinRef) {
  FakeChannelServer server;
  JoinedArrayClient joined(server, json::array({binding("spaces"), binding("shares", "id=eq.7")}));
  ASSERT_TRUE(joined.reply && joined.system);
  auto confirmed = json::array({binding("spaces"), binding("shares", "id=eq.7")});
  confirmed[0]["id"] = 1;
  confirmed[1]["id"] = 2;
  EXPECT_EQ(wire(*joined.reply),
            (json::array({"1", "1", topic, "phx_reply", {{"status", "ok"}, {"response", {{"postgres_changes", confirmed}}}}})));
  ASSERT_TRUE(joined.system->message);
  EXPECT_EQ(joined.system->message->event, "system");
  EXPECT_EQ(joined.system->message->joinRef, "1");

  // A change reaches the matching binding's id, in array form.
  server.emitChange(topic, "UPDATE", "shares", {{"id", 7}});
  auto change = joined.client.next();
  ASSERT_TRUE(change && change->message);
  EXPECT_EQ(wire(*change)[3], "postgres_changes");
  EXPECT_EQ(change->message->joinRef, "1");
  EXPECT_EQ(change->message->payload["ids"], json::array({2}));
}

TEST(FakeChannelServerArrayForm, ConfirmsDifferentBindingsInMismatchMode) {
  struct Case {
    const char* name;
    json confirmed;
  };
  const Case cases[] = {
      {"another table", json::array({binding("spaces"), binding("elsewhere")})},
      {"fewer bindings", json::array({binding("spaces")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelServer server;
    JoinScript script;
    script.confirmedBindings = c.confirmed;
    server.setJoinScript(script);
    JoinedArrayClient joined(server, json::array({binding("spaces"), binding("shares")}));
    ASSERT_TRUE(joined.reply && joined.reply->message);
    auto listed = joined.reply->message->payload["response"]["postgres_changes"];
    ASSERT_EQ(listed.size(), c.confirmed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i]["table"], c.confirmed[i]["table"]);
      EXPECT_TRUE(listed[i]["id"].is_number_integer());
    }
  }
}

// The older client takes a lifecycle event for its current join only when its ref is the join's
// ref: without it, a leave or a server-side error would never reach the channel.
TEST(FakeChannelServerArrayForm, LifecycleEventsCarryTheJoinRefAsTheirRef) {
  struct Case {
    const char* event;
    std::function<void(FakeChannelServer&, TestChannelClient&)> cause;
  };
  const Case cases[] = {
      {"phx_close", [](FakeChannelServer& server, TestChannelClient&) { server.emitClose(topic); }},
      {"phx_error", [](FakeChannelServer& server, TestChannelClient&) { server.emitError(topic); }},
      {"phx_close",
       [](FakeChannelServer&, TestChannelClient& client) {
         client.send(ChannelMessage{"1", "2", topic, "phx_leave", json::object()});
         auto reply = client.nextMessage();
         ASSERT_TRUE(reply);
         EXPECT_EQ(reply->event, "phx_reply");
         EXPECT_EQ(reply->ref, "2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    FakeChannelServer server;
    JoinedArrayClient joined(server);
    c.cause(server, joined.client);
    auto event = joined.client.next();
    ASSERT_TRUE(event && event->message);
    EXPECT_EQ(wire(*event)[3], c.event);
    EXPECT_EQ(wire(*event)[0], "1");
    EXPECT_EQ(wire(*event)[1], "1");
  }
}

TEST(FakeChannelServerArrayForm, SendsPresenceStateAndDiffsToJoinedConnections) {
  FakeChannelServer server;
  JoinedArrayClient joined(server);
  TestChannelClient bystander(server.port(), arrayChannelTarget);
  bystander.send(ChannelMessage{std::nullopt, "1", "phoenix", "heartbeat", json::object()});
  ASSERT_TRUE(bystander.nextMessage());  // registered with the server by now

  const json state = {{"alice", {{"metas", json::array({{{"phx_ref", "a1"}, {"name", "Alice"}}})}}}};
  const json joins = {{"bob", {{"metas", json::array({{{"phx_ref", "b1"}}})}}}};
  const json leaves = {{"alice", {{"metas", json::array({{{"phx_ref", "a1"}}})}}}};
  server.sendPresenceState(topic, state);
  server.sendPresenceDiff(topic, joins, leaves);
  auto first = joined.client.next();
  auto second = joined.client.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(wire(*first), (json::array({"1", nullptr, topic, "presence_state", state})));
  EXPECT_EQ(wire(*second), (json::array({"1", nullptr, topic, "presence_diff", {{"joins", joins}, {"leaves", leaves}}})));

  // Not joined to the topic: the next frame it gets is the answer to its own heartbeat.
  bystander.send(ChannelMessage{std::nullopt, "2", "phoenix", "heartbeat", json::object()});
  auto next = bystander.nextMessage();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ref, "2");
}

TEST(FakeChannelServerArrayForm, AcknowledgesBroadcastsAndPresenceWhenAsked) {
  FakeChannelServer server;
  server.echoBroadcasts(true);
  JoinedArrayClient joined(server, json::array(), /*acknowledge=*/true);
  const json broadcast = {{"type", "broadcast"}, {"event", "cursor"}, {"payload", {{"x", 1}}}};
  joined.client.send(ChannelMessage{"1", "2", topic, "broadcast", broadcast});
  auto ack = joined.client.next();
  auto echo = joined.client.next();
  ASSERT_TRUE(ack && echo);
  EXPECT_EQ(wire(*ack), (json::array({"1", "2", topic, "phx_reply", {{"status", "ok"}, {"response", json::object()}}})));
  EXPECT_EQ(wire(*echo), (json::array({"1", nullptr, topic, "broadcast", broadcast})));

  const json track = {{"type", "presence"}, {"event", "track"}, {"payload", {{"name", "Alice"}}}};
  joined.client.send(ChannelMessage{"1", "3", topic, "presence", track});
  auto reply = joined.client.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(wire(*reply), (json::array({"1", "3", topic, "phx_reply", {{"status", "ok"}, {"response", json::object()}}})));
}

// Presence as the service keeps it: what one connection tracks, every connection on the topic
// hears as a diff, and a connection that joins later gets it as the state.
TEST(FakeChannelServerArrayForm, TracksPresenceAcrossConnectionsWhenAsked) {
  FakeChannelServer server;
  server.setPresenceTracking(true);
  auto joinAs = [&](TestChannelClient& client, const std::string& key) {
    json payload = {{"config", {{"presence", {{"key", key}}}, {"broadcast", {{"ack", false}, {"self", false}}},
                                {"postgres_changes", json::array()}}}};
    client.send(ChannelMessage{"1", "1", topic, "phx_join", payload});
    for (const char* expected : {"phx_reply", "system", "presence_state"}) {
      auto answer = client.nextMessage();
      EXPECT_TRUE(answer && answer->event == expected) << expected;
      if (answer && answer->event == "presence_state") return answer->payload;
    }
    return json();
  };
  auto track = [&](TestChannelClient& client, const std::string& ref, json payload) {
    json body = {{"type", "presence"}, {"event", "track"}, {"payload", std::move(payload)}};
    client.send(ChannelMessage{"1", ref, topic, "presence", body});
  };
  // The reply to the client's own push comes first, then the diff every joined connection gets.
  auto nextDiff = [](TestChannelClient& client) {
    auto message = client.nextMessage();
    if (message && message->event == "phx_reply") message = client.nextMessage();
    EXPECT_TRUE(message && message->event == "presence_diff");
    return message ? message->payload : json();
  };
  auto metaOf = [](const json& state, const std::string& key) { return state[key]["metas"][0]; };

  TestChannelClient alice(server.port(), arrayChannelTarget);
  TestChannelClient anonymous(server.port(), arrayChannelTarget);
  EXPECT_EQ(joinAs(alice, "alice"), json::object());
  EXPECT_EQ(joinAs(anonymous, ""), json::object());

  track(alice, "2", {{"name", "Alice"}});
  const json joined = nextDiff(alice);
  EXPECT_EQ(nextDiff(anonymous), joined);
  EXPECT_EQ(joined["leaves"], json::object());
  const json aliceMeta = metaOf(joined["joins"], "alice");
  EXPECT_EQ(aliceMeta["name"], "Alice");
  ASSERT_TRUE(aliceMeta["phx_ref"].is_string());

  // A second track replaces the connection's meta: the old one leaves in the same diff.
  track(alice, "3", {{"name", "Alice"}, {"typing", true}});
  const json updated = nextDiff(alice);
  EXPECT_EQ(nextDiff(anonymous), updated);
  EXPECT_EQ(metaOf(updated["leaves"], "alice"), aliceMeta);
  EXPECT_NE(metaOf(updated["joins"], "alice")["phx_ref"], aliceMeta["phx_ref"]);

  // An empty presence key gets one made up for the connection.
  track(anonymous, "2", json::object());
  const json anonymousJoin = nextDiff(anonymous);
  EXPECT_EQ(nextDiff(alice), anonymousJoin);
  ASSERT_EQ(anonymousJoin["joins"].size(), 1u);
  const std::string anonymousKey = anonymousJoin["joins"].begin().key();
  EXPECT_FALSE(anonymousKey.empty());

  // A later joiner gets everyone as the state.
  TestChannelClient late(server.port(), arrayChannelTarget);
  const json state = joinAs(late, "late");
  EXPECT_EQ(state.size(), 2u);
  EXPECT_EQ(metaOf(state, "alice"), metaOf(updated["joins"], "alice"));
  EXPECT_TRUE(state.contains(anonymousKey));

  // Untracking, leaving and going away each tell those who remain.
  alice.send(ChannelMessage{"1", "4", topic, "presence", {{"type", "presence"}, {"event", "untrack"}}});
  const json untracked = nextDiff(late);
  EXPECT_EQ(untracked["joins"], json::object());
  EXPECT_TRUE(untracked["leaves"].contains("alice"));
  anonymous.close(1000, "bye");
  const json gone = nextDiff(late);
  EXPECT_TRUE(gone["leaves"].contains(anonymousKey));
}

// Where the older client posts a broadcast while its channel is not joined.
TEST(FakeChannelServerArrayForm, ServesTheOlderBroadcastEndpoint) {
  FakeChannelServer server;
  const std::string body = R"({"messages":[{"topic":"room","payload":{"type":"broadcast","event":"cursor"},"event":"cursor"}]})";
  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"},
                                                                    {"apikey", "anon-key"}};
  EXPECT_EQ(httpRequest(server.port(), "POST", "/api/broadcast", headers, body).status, 202u);
  server.setBroadcastReply(ScriptedReply::json(403, R"({"error":"forbidden"})"));
  EXPECT_EQ(httpRequest(server.port(), "POST", "/realtime/v1/api/broadcast", headers, body).status, 403u);
  auto requests = server.broadcastRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), "/api/broadcast");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("apikey"), "anon-key");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST(FakeChannelServerClose, RecordsTheClientsCloseFrame) {
  FakeChannelServer server;
  TestChannelClient client(server.port(), arrayChannelTarget);
  client.close(1000, "heartbeat timeout");
  waitUntilNoConnections(server);
  EXPECT_TRUE(server.frameLog().frames().empty());  // a close is no frame
  EXPECT_EQ(server.clientCloses(), (std::vector{ChannelClose{1000, "heartbeat timeout"}}));
}

// The standalone program is scripted over HTTP: the older client's modes are reachable there too.
TEST(FakeChannelServerArrayForm, ControlRoutesScriptTheOlderClientsModes) {
  FakeChannelServer server;
  EXPECT_EQ(httpRequest(server.port(), "POST", "/__fake/presence-tracking", {}, R"({"tracking":true})").status, 200u);
  EXPECT_EQ(httpRequest(server.port(), "POST", "/__fake/join-script", {},
                        R"({"kind":"reply","confirmedBindings":[{"event":"*","schema":"public","table":"other"}]})")
                .status,
            200u);
  EXPECT_EQ(httpRequest(server.port(), "POST", "/__fake/join-script", {}, R"({"kind":"reply","confirmedBindings":7})").status,
            400u);
  JoinedArrayClient joined(server, json::array({binding("spaces")}));
  ASSERT_TRUE(joined.reply && joined.reply->message);
  EXPECT_EQ(joined.reply->message->payload["response"]["postgres_changes"][0]["table"], "other");
  auto state = joined.client.nextMessage();  // tracking is on: the state follows the join
  ASSERT_TRUE(state);
  EXPECT_EQ(state->event, "presence_state");

  joined.client.close(4001, "done");
  waitUntilNoConnections(server);
  EXPECT_EQ(httpRequest(server.port(), "GET", "/__fake/client-closes").json(),
            json::parse(R"([{"code":4001,"reason":"done"}])"));
}

}  // namespace
