/*
 * Checks how a channel routes server messages to listeners registered with on(), how a join reply
 * confirms postgres bindings, and how presence is kept. Each test registers listeners, subscribes,
 * answers the captured phx_join and then injects messages with serverSends. It compares what the
 * listeners recorded. Routing is table driven: each Case names one message and, in registration
 * order, the listeners expected to hear it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Sources/Realtime/OlderClient/ChannelFixture.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONArray;
using helpers::JSONObject;
using State = RealtimeSubscribeStates;
using RealtimeChannelDispatch = ChannelTest;

// Builds one entry of the server's postgres_changes list for a join reply. The schema is always
// "public", and id is AnyJSON so a case can give a non-integer id.
JSONObject serverBinding(std::string event, std::string table, helpers::AnyJSON id) {
  return JSONObject{{"event", std::move(event)}, {"schema", "public"}, {"table", std::move(table)}, {"id", std::move(id)}};
}

TEST_F(RealtimeChannelDispatch, RoutesEachMessageToTheListenersItIsFor) {
  std::vector<std::string> heard;
  // Returns a callback that records name. heard is captured by reference so each case can clear
  // and read it.
  auto listener = [&heard](std::string name) {
    return [&heard, name](const RealtimeMessage&) { heard.push_back(name); };
  };
  struct Case {
    const char* event;
    JSONObject payload;
    std::vector<std::string> heard;
  };
  // A broadcast reaches the catch-all, and also the "Cursor" listener when its event is cursor in
  // any letter case; an event-less broadcast reaches only the catch-all. Postgres changes go by
  // the server ids: 11 is the "*" binding and 12 the INSERT one. So [11,12] with INSERT reaches
  // both, [12] with DELETE reaches nobody, and no ids reaches nobody. "Custom" reaches the
  // "custom" listener.
  const Case cases[] = {
      {"broadcast", JSONObject{{"event", "cursor"}}, {"any broadcast", "cursor"}},
      {"broadcast", JSONObject{{"event", "CURSOR"}}, {"any broadcast", "cursor"}},
      {"broadcast", JSONObject{{"event", "other"}}, {"any broadcast"}},
      {"broadcast", JSONObject{}, {"any broadcast"}},
      {"postgres_changes", JSONObject{{"ids", JSONArray{11}}, {"data", JSONObject{{"type", "UPDATE"}}}}, {"all shares"}},
      {"postgres_changes", JSONObject{{"ids", JSONArray{11, 12}}, {"data", JSONObject{{"type", "INSERT"}}}},
       {"all shares", "share inserts"}},
      {"postgres_changes", JSONObject{{"ids", JSONArray{12}}, {"data", JSONObject{{"type", "DELETE"}}}}, {}},
      {"postgres_changes", JSONObject{{"data", JSONObject{{"type", "INSERT"}}}}, {}},
      // The short form matches the filter's event as written: "INSERT" is not "insert".
      {"INSERT", JSONObject{}, {"all shares"}},
      {"presence_diff", JSONObject{}, {"presence diff"}},
      {"Custom", JSONObject{}, {"custom"}},
      {"unheard", JSONObject{}, {}},
  };
  run([&]() -> core::awaitable<void> {
    co_await open();
    channel = client->channel("room");
    channel->on("broadcast", ChannelFilter{"*"}, listener("any broadcast"));
    channel->on("Broadcast", ChannelFilter{"Cursor"}, listener("cursor"));
    channel->on("postgres_changes", ChannelFilter{"*", "public", "shares"}, listener("all shares"));
    channel->on("postgres_changes", ChannelFilter{"INSERT", "public", "shares"}, listener("share inserts"));
    channel->on("presence_diff", {}, listener("presence diff"));
    channel->on("custom", {}, listener("custom"));
    channel->subscribe();
    co_await settle();
    // The reply pairs server ids 11 and 12 with the two client postgres bindings in order, which
    // the postgres_changes cases rely on.
    reply(lastFrame("phx_join"), "ok",
          JSONObject{{"postgres_changes", JSONArray{serverBinding("*", "shares", 11), serverBinding("INSERT", "shares", 12)}}});
    co_await settle();
    const auto ref = channel->joinRef();
    for (const Case& c : cases) {
      heard.clear();
      serverSends(ref, std::nullopt, c.event, c.payload);
      co_await settle();
      // Several cases share an event, so a failure names the event and the payload.
      EXPECT_EQ(heard, c.heard) << c.event << " " << helpers::AnyJSON(c.payload).description();
    }

    // off("CUSTOM") removes the "custom" listener despite the letter case. off with the Cursor
    // filter's dictionary removes only that broadcast listener and keeps the catch-all.
    channel->off("CUSTOM");
    channel->off("broadcast", ChannelFilter{"Cursor"}.asDictionary());
    heard.clear();
    serverSends(ref, std::nullopt, "custom", {});
    serverSends(ref, std::nullopt, "broadcast", JSONObject{{"event", "cursor"}});
    co_await settle();
    EXPECT_EQ(heard, std::vector<std::string>{"any broadcast"});
  });
}

// The server confirms the postgres bindings in the channel's order; the first one that differs
// (or is missing) makes the channel leave with an error.
TEST_F(RealtimeChannelDispatch, AJoinReplyConfirmsThePostgresBindingsByIndex) {
  // Text the subscribe callback gets with channelError when the bindings disagree.
  const std::string mismatch = "Mismatch between client and server bindings for postgres changes.";
  struct Case {
    const char* name;
    std::optional<JSONArray> server;
    std::vector<SubscribeLog::Entry> outcome;
    std::vector<std::optional<std::string>> ids;
  };
  // ids records each binding's id after the reply. Integer server ids 5 and 6 become "5" and "6",
  // while "x" or 6.0 leaves them nullopt. With no list the channel still subscribes, without ids.
  // A wrong table or a missing entry leaves no ids and reports closed, then channelError.
  const Case cases[] = {
      {"all match", JSONArray{serverBinding("*", "shares", 5), serverBinding("INSERT", "rooms", 6)},
       {{State::subscribed, std::nullopt}}, {"5", "6"}},
      {"an id that is no integer", JSONArray{serverBinding("*", "shares", "x"), serverBinding("INSERT", "rooms", 6.0)},
       {{State::subscribed, std::nullopt}}, {std::nullopt, std::nullopt}},
      {"no list", std::nullopt, {{State::subscribed, std::nullopt}}, {std::nullopt, std::nullopt}},
      {"another table", JSONArray{serverBinding("*", "shares", 5), serverBinding("INSERT", "users", 6)},
       {{State::closed, std::nullopt}, {State::channelError, mismatch}}, {std::nullopt, std::nullopt}},
      {"fewer server bindings", JSONArray{serverBinding("*", "shares", 5)},
       {{State::closed, std::nullopt}, {State::channelError, mismatch}}, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubscribeLog subscribed;
    std::vector<std::optional<std::string>> ids;
    // Each case builds a new client on the fixture's transport factory, so no channel or state
    // carries over from the previous case.
    client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
    run([&]() -> core::awaitable<void> {
      co_await open();
      channel = client->channel("room");
      channel->on("postgres_changes", ChannelFilter{"*", "public", "shares"}, [](const RealtimeMessage&) {});
      channel->on("postgres_changes", ChannelFilter{"INSERT", "public", "rooms"}, [](const RealtimeMessage&) {});
      channel->subscribe(std::nullopt, subscribed.callback());
      co_await settle();
      JSONObject response;
      // Without a server list the response has no postgres_changes key at all.
      if (c.server) response.emplace("postgres_changes", *c.server);
      reply(lastFrame("phx_join"), "ok", response);
      co_await settle();
      const auto table = channel->bindings();
      // The ids are read from the channel's bindings table in binding order.
      for (const auto& binding : table.at("postgres_changes")) ids.push_back(binding.id);
      if (c.outcome.size() > 1) {
        // A leave closes the channel without waiting for the server.
        EXPECT_EQ(framesOf("phx_leave").size(), 1u);
        EXPECT_EQ(channel->state(), ChannelState::closed);
      }
      client->disconnect();
      co_await settle();
    });
    // Read after run returns. On a mismatch, closed comes before channelError.
    EXPECT_EQ(subscribed.seen(), c.outcome);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(RealtimeChannelDispatch, KeepsPresenceFromTheServersStateAndDiffs) {
  run([&]() -> core::awaitable<void> {
    co_await joinRoom();
    EXPECT_TRUE(channel->presenceState().empty());
    const auto ref = channel->joinRef();
    const JSONObject ann{{"metas", JSONArray{JSONObject{{"phx_ref", "a"}, {"name", "Ann"}}}}};
    const JSONObject bob{{"metas", JSONArray{JSONObject{{"phx_ref", "b"}, {"name", "Bob"}}}}};
    serverSends(ref, std::nullopt, "presence_state", JSONObject{{"ann", ann}});
    // The state adds ann, then in the same settle the diff adds bob and removes ann, so only bob
    // remains.
    serverSends(ref, std::nullopt, "presence_diff", JSONObject{{"joins", JSONObject{{"bob", bob}}}, {"leaves", JSONObject{{"ann", ann}}}});
    co_await settle();
    EXPECT_EQ(channel->presenceState(), (Presence::State{{"bob", bob}}));
  });
}

}  // namespace
}  // namespace pelk::realtime::older::test
