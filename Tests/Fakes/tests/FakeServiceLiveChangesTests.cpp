/*
 * Checks that changes to the fake service reach a linked FakeChannelServer as postgres_changes
 * messages, on exactly the joined channels whose bindings match the changed row. A change can come
 * through the API, the /__fake/changes control route or applyChange. AppConnection joins the app's
 * five channels on one TestChannelClient. It then reads deliveries until a marker message it asks
 * the server to send, so each check knows where one action's messages end. Further tests cover
 * changes that are refused whole, an unlinked or destroyed server, the channel server's own
 * publishChange, and the program's --channel-port mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <signal.h>

#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeDataChanges.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/tests/TestChannelClient.h"
#include "Tests/Fakes/tests/TestHTTPClient.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::fakes;
using namespace pelk::fakes::probe;
using nlohmann::json;

namespace {

const std::string shares = "/api/v1/organizations/org-ada/share-notifications";

// The five channels the app joins for organisation "org-ada" and account "user-ada", in its
// order, so their bindings get the ids 1 to 5.
struct Channel {
  const char* topic;
  json binding;
};
// The array order sets the numbers: the nth channel is joined with join ref n, and topicOf(n) maps
// back to it.
const Channel appChannels[] = {
    {"realtime:collab-sessions-org-ada",
     {{"event", "*"}, {"schema", "public"}, {"table", "collab_sessions"}, {"filter", "org_id=eq.org-ada"}}},
    {"realtime:share-notification-inserts-org-ada-user-ada",
     {{"event", "INSERT"},
      {"schema", "public"},
      {"table", "org_share_notifications"},
      {"filter", "target_id=eq.user-ada"}}},
    {"realtime:share-notification-target-changes-org-ada-user-ada",
     {{"event", "*"}, {"schema", "public"}, {"table", "org_share_notifications"}, {"filter", "target_id=eq.user-ada"}}},
    {"realtime:share-notification-actor-changes-org-ada-user-ada",
     {{"event", "*"}, {"schema", "public"}, {"table", "org_share_notifications"}, {"filter", "actor_id=eq.user-ada"}}},
    {"realtime:share-notification-reactions-org-ada-user-ada",
     {{"event", "*"}, {"schema", "public"}, {"table", "org_share_notification_reactions"}}},
};

// A client joined to the app's five channels on one connection, as the app's socket is.
class AppConnection {
 public:
  // Each channel is joined with its single binding. The same counter gives both the join ref and
  // the message ref.
  explicit AppConnection(std::uint16_t port) : client_(port) {
    int ref = 0;
    for (const auto& channel : appChannels) {
      std::string joinRef = std::to_string(++ref);
      json payload = {{"config",
                       {{"broadcast", {{"ack", false}, {"self", false}}},
                        {"presence", {{"key", ""}, {"enabled", false}}},
                        {"postgres_changes", json::array({channel.binding})},
                        {"private", false}}},
                      {"access_token", "token"}};
      client_.send(ChannelMessage{joinRef, joinRef, channel.topic, "phx_join", std::move(payload)});
      // A join must be answered by a phx_reply and then one more message. If either is missing, or
      // the first is not a reply, the constructor throws and the test fails.
      auto reply = client_.nextMessage();
      auto system = client_.nextMessage();
      if (!reply || reply->event != "phx_reply" || !system) throw std::runtime_error("the join was not answered");
    }
  }

  struct Delivery {
    std::string topic;
    // Copied from the message, so a test can check which join a delivery answers.
    std::optional<std::string> joinRef;
    // The ids of the bindings the change matched, as the server numbers them.
    json ids;
    json data;
  };

  // The postgres changes that arrive before the marker the server is asked to send now, sorted
  // by topic (the server visits topics in an order of its own).
  std::vector<Delivery> changesUntilMarker(FakeChannelServer& server) {
    // The marker has no refs and its own topic, so it matches no join.
    server.send(ChannelMessage{std::nullopt, std::nullopt, "marker", "marker", json::object()});
    return changesBeforeMarker();
  }
  // The same, for a marker sent by other means.
  std::vector<Delivery> changesBeforeMarker() {
    std::vector<Delivery> deliveries;
    // Replies and other events are skipped. Reading stops at the marker, or when the client yields
    // no more messages.
    while (auto message = client_.nextMessage()) {
      if (message->event == "marker") break;
      if (message->event != "postgres_changes") continue;
      deliveries.push_back({message->topic, message->joinRef, message->payload["ids"], message->payload["data"]});
    }
    // stable_sort keeps arrival order among deliveries on the same topic.
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const Delivery& a, const Delivery& b) { return a.topic < b.topic; });
    return deliveries;
  }

 private:
  TestChannelClient client_;
};

// Channels are numbered from 1, as in the expectations below.
std::string topicOf(int channel) { return appChannels[channel - 1].topic; }

// Ada's sample data, plus an organisation she does not belong to.
FakeAPIData sampleWithAnotherOrganization() {
  FakeAPIData data = FakeAPIData::sample();
  // An empty organisation the user is not in, so changes made there exist but match none of the
  // app's bindings.
  data.organizationData.emplace("org-babbage", FakeAPIData::Organization{});
  return data;
}

class FakeServiceLiveChanges : public testing::Test {
 protected:
  FakeServiceLiveChanges() {
    service.setData(sampleWithAnotherOrganization());
    // The sink is linked before any test action, so every change the service makes is published.
    service.setChangeSink(server.changeSink());
  }

  TestReply api(const std::string& method, const std::string& target, const std::string& body = {}) {
    return httpRequest(service.port(), method, target, bearer("access-1"), body);
  }
  TestReply control(const json& change) {
    return httpRequest(service.port(), "POST", "/__fake/changes", {{"Content-Type", "application/json"}},
                       change.dump());
  }

  // Members are destroyed in reverse order, so the service goes before the channel server it
  // publishes to.
  FakeChannelServer server;
  FakeService service;
};

// Each action, as the client or another user makes it, reaches exactly the channels whose
// bindings match the changed row, with those bindings' ids and the row in the feed's shape.
TEST_F(FakeServiceLiveChanges, EachChangeReachesTheChannelsWhoseBindingsMatch) {
  AppConnection app(server.port());
  struct Expected {
    int channel;  // 1 to 5, the app's order
    std::string type;
    std::string table;
    json row;  // members the record (the old record for DELETE) must hold
  };
  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<Expected> expected;  // sorted by topic
  };
  const json charlesShares = {{"id", "share-9"},
                              {"org_id", "org-ada"},
                              {"target_id", "user-ada"},
                              {"actor_id", "user-charles"},
                              {"title", "Charles shared \"Mill\""},
                              {"message", "For Monday"}};
  // The cases run in order on one service and connection, and later ones rely on earlier ones:
  // share-9 is inserted before Charles reacts to it. Expectations are listed in topic order. For
  // example, "reactions" sorts before "target-changes", so channel 5 comes before channel 3.
  const Case cases[] = {
      {"a reaction added through the API",
       [&] { EXPECT_EQ(api("POST", shares + "/share-2/reactions", R"({"emoji":"eyes"})").status, 200u); },
       {{5,
         "INSERT",
         "org_share_notification_reactions",
         {{"notification_id", "share-2"}, {"user_id", "user-ada"}, {"emoji", "eyes"}}}}},
      {"the same reaction again changes nothing",
       [&] { api("POST", shares + "/share-2/reactions", R"({"emoji":"eyes"})"); },
       {}},
      {"the reaction removed",
       [&] { EXPECT_EQ(api("DELETE", shares + "/share-2/reactions", R"({"emoji":"eyes"})").status, 200u); },
       {{5, "DELETE", "org_share_notification_reactions", {{"notification_id", "share-2"}, {"emoji", "eyes"}}}}},
      {"every unread share marked read (share-1 is read already)",
       [&] { EXPECT_EQ(api("PATCH", shares + "/read-all").status, 200u); },
       {{3,
         "UPDATE",
         "org_share_notifications",
         {{"id", "share-2"},
          {"org_id", "org-ada"},
          {"target_id", "user-ada"},
          {"actor_id", nullptr},  // the sample names no id for Charles
          {"message", "Have a look"}}}}},
      {"a share read again changes nothing", [&] { api("PATCH", shares + "/share-2/read"); }, {}},
      {"the user's own share deleted: matched on the old row's actor",
       [&] { EXPECT_EQ(api("DELETE", shares + "/share-3").status, 200u); },
       {{4, "DELETE", "org_share_notifications", {{"id", "share-3"}, {"actor_id", "user-ada"}}}}},
      {"a share with a reaction deleted: its reaction goes with it",
       [&] { EXPECT_EQ(api("DELETE", shares + "/share-1").status, 200u); },
       {{5, "DELETE", "org_share_notification_reactions", {{"id", "reaction-1"}}},
        {3, "DELETE", "org_share_notifications", {{"id", "share-1"}}}}},
      {"another user shares with the user (control route)",
       [&] {
         // The new share's target is the user, so it matches the INSERT-only binding of channel 2
         // and the any-event binding of channel 3. "inserts" sorts first.
         EXPECT_EQ(
             control({{"type", "INSERT"}, {"table", "org_share_notifications"}, {"record", charlesShares}}).status,
             200u);
       },
       {{2, "INSERT", "org_share_notifications", charlesShares},
        {3, "INSERT", "org_share_notifications", charlesShares}}},
      {"another user shares with someone else",
       [&] {
         // The target is user-charles and the actor user-babbage, so neither user filter matches.
         service.applyChange({"INSERT",
                              "org_share_notifications",
                              {{"id", "share-10"},
                               {"org_id", "org-ada"},
                               {"target_id", "user-charles"},
                               {"actor_id", "user-babbage"},
                               {"title", "Not for Ada"}}});
       },
       {}},
      {"another user reacts to the user's share",
       [&] {
         // Channel 5's binding has no filter, so any reaction row reaches it.
         service.applyChange({"INSERT",
                              "org_share_notification_reactions",
                              {{"notification_id", "share-9"}, {"user_id", "user-charles"}, {"emoji", "heart"}}});
       },
       {{5, "INSERT", "org_share_notification_reactions", {{"user_id", "user-charles"}, {"emoji", "heart"}}}}},
      {"a call in the user's organisation ends",
       [&] {
         // Only id and status are given, yet the delivered row holds org_id: the published row is
         // the stored session after the update.
         service.applyChange({"UPDATE", "collab_sessions", {{"id", "session-1"}, {"status", "ended"}}});
       },
       {{1, "UPDATE", "collab_sessions", {{"id", "session-1"}, {"org_id", "org-ada"}, {"status", "ended"}}}}},
      {"a call starts in another organisation",
       [&] {
         service.applyChange({"INSERT", "collab_sessions", {{"id", "session-b"}, {"org_id", "org-babbage"}}});
       },
       {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    test.action();
    auto deliveries = app.changesUntilMarker(server);
    // Equal counts are asserted first, so the index-wise comparison below stays in bounds.
    ASSERT_EQ(deliveries.size(), test.expected.size());
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
      const auto& delivery = deliveries[i];
      const auto& expected = test.expected[i];
      EXPECT_EQ(delivery.topic, topicOf(expected.channel));
      EXPECT_EQ(delivery.joinRef, std::to_string(expected.channel));
      // Each join carries one binding, so a delivery's ids hold just that channel's number.
      EXPECT_EQ(delivery.ids, json::array({expected.channel}));  // the binding ids are 1 to 5
      EXPECT_EQ(delivery.data["type"], expected.type);
      EXPECT_EQ(delivery.data["table"], expected.table);
      EXPECT_EQ(delivery.data["schema"], "public");
      // A DELETE carries the removed row in old_record rather than record.
      const json& row = expected.type == "DELETE" ? delivery.data["old_record"] : delivery.data["record"];
      // value() yields null for an absent key, so an expected null is met by either a null or a
      // missing member. The column check below then requires presence.
      for (const auto& [key, value] : expected.row.items()) EXPECT_EQ(row.value(key, json()), value) << key;
      if (expected.table == "org_share_notifications") {
        // A row holds columns only, each of them present, and never the API's nested documents.
        for (const char* column : {"id", "org_id", "target_id", "actor_id", "title", "message", "read_at"}) {
          EXPECT_TRUE(row.contains(column)) << column;
        }
        for (const char* nested : {"actor", "target", "reactions"}) EXPECT_FALSE(row.contains(nested)) << nested;
      }
    }
  }
}

// What the feed reports, the API tells too: the client's refresh after a change finds it.
TEST_F(FakeServiceLiveChanges, TheAPIShowsWhatWasPublished) {
  // The record names no message, actor or read_at; the service fills them in before publishing.
  auto reply =
      control({{"type", "INSERT"},
               {"table", "org_share_notifications"},
               {"record", {{"id", "share-9"}, {"org_id", "org-ada"}, {"target_id", "user-ada"}, {"title", "New"}}}});
  ASSERT_EQ(reply.status, 200u);
  // The control route replies with the list of changes it published.
  json published = reply.json()["changes"];
  ASSERT_EQ(published.size(), 1u);
  const json& row = published[0]["record"];
  // Every column is in the row, null where the share has no value.
  EXPECT_TRUE(row["message"].is_null());
  EXPECT_TRUE(row["read_at"].is_null());
  EXPECT_TRUE(row["actor_id"].is_null());
  EXPECT_TRUE(row["created_at"].is_string());
  // An INSERT has no earlier row, so old_record is an empty object.
  EXPECT_EQ(published[0]["old_record"], json::object());

  json feed = api("GET", shares + "?limit=10").json()["data"];
  // The feed had two shares for the user; the inserted one makes three.
  ASSERT_EQ(feed.size(), 3u);
  EXPECT_EQ(feed[0]["id"], "share-9");  // newest first
  // The API's created_at is the same value that was published, so a client can match the two.
  EXPECT_EQ(feed[0]["created_at"], row["created_at"]);
  EXPECT_EQ(feed[0]["reactions"], json::array());
  // The one unread share from before plus the new one, which has no read_at.
  EXPECT_EQ(api("GET", shares + "/unread-count").json()["count"], 2);

  // Ending session-1 and starting session-2 leaves only session-2 in progress.
  service.applyChange({"UPDATE", "collab_sessions", {{"id", "session-1"}, {"status", "ended"}}});
  service.applyChange(
      {"INSERT", "collab_sessions", {{"id", "session-2"}, {"org_id", "org-ada"}, {"status", "in_progress"}}});
  json calls = api("GET", "/api/v1/organizations/org-ada/collab-sessions?status=in_progress").json()["data"];
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], "session-2");

  // Deleting through applyChange removes the share from the API's list too.
  service.applyChange({"DELETE", "org_share_notifications", {{"id", "share-9"}}});
  EXPECT_EQ(api("GET", shares + "?limit=10").json()["data"].size(), 2u);
}

// A change that cannot be made is refused whole: nothing changes and nothing is published.
TEST_F(FakeServiceLiveChanges, ChangesThatCannotBeMadeAreRefusedWhole) {
  AppConnection app(server.port());
  // Each entry breaks one rule. Among them are a type that is not INSERT, UPDATE or DELETE, a
  // table outside the three the feed carries, a session with no id or with the existing id
  // session-1, an unknown organisation, a record that is not an object, and a change with no type.
  const json refused[] = {
      {{"type", "UPSERT"}, {"table", "collab_sessions"}, {"record", {{"id", "session-1"}}}},
      {{"type", "INSERT"}, {"table", "spaces"}, {"record", {{"id", "space-2"}, {"org_id", "org-ada"}}}},
      {{"type", "INSERT"}, {"table", "collab_sessions"}, {"record", {{"org_id", "org-ada"}}}},
      {{"type", "INSERT"}, {"table", "collab_sessions"}, {"record", {{"id", "session-1"}, {"org_id", "org-ada"}}}},
      {{"type", "INSERT"}, {"table", "collab_sessions"}, {"record", {{"id", "session-9"}, {"org_id", "org-none"}}}},
      {{"type", "UPDATE"}, {"table", "collab_sessions"}, {"record", {{"id", "session-9"}}}},
      {{"type", "INSERT"},
       {"table", "org_share_notifications"},
       {"record", {{"id", "share-2"}, {"org_id", "org-ada"}}}},
      {{"type", "INSERT"}, {"table", "org_share_notifications"}, {"record", {{"id", "share-9"}}}},
      {{"type", "DELETE"}, {"table", "org_share_notifications"}, {"record", {{"id", "share-9"}}}},
      {{"type", "INSERT"},
       {"table", "org_share_notification_reactions"},
       {"record", {{"notification_id", "share-1"}, {"user_id", "user-ada"}, {"emoji", "thumbs_up"}}}},
      {{"type", "INSERT"},
       {"table", "org_share_notification_reactions"},
       {"record", {{"notification_id", "share-2"}, {"user_id", "user-ada"}, {"emoji", "rocket"}}}},
      {{"type", "INSERT"},
       {"table", "org_share_notification_reactions"},
       {"record", {{"notification_id", "share-9"}, {"user_id", "user-ada"}, {"emoji", "eyes"}}}},
      {{"type", "DELETE"}, {"table", "org_share_notification_reactions"}, {"record", {{"id", "reaction-9"}}}},
      {{"type", "INSERT"}, {"table", "collab_sessions"}, {"record", "session-9"}},
      {{"table", "collab_sessions"}, {"record", {{"id", "session-9"}}}},
  };
  // A snapshot taken before any attempt, so a partly applied change would show up in the
  // comparison below.
  const json before = service.data().toJSON();
  for (const auto& change : refused) {
    auto reply = control(change);
    EXPECT_EQ(reply.status, 400u) << change.dump();
    EXPECT_TRUE(reply.json()["error"].is_string()) << change.dump();
  }
  // The change must be an object; an array is refused.
  EXPECT_EQ(control(json::array()).status, 400u);
  // Called directly, a change that cannot be made throws std::invalid_argument instead of
  // producing a 400.
  EXPECT_THROW(service.applyChange({"DELETE", "collab_sessions", {{"id", "session-9"}}}), std::invalid_argument);
  EXPECT_EQ(service.data().toJSON(), before);
  // The marker arrives with nothing before it, so none of the refused changes was published.
  EXPECT_TRUE(app.changesUntilMarker(server).empty());
}

// The link is optional both ways: unlinked, the service changes its data and publishes nothing;
// a channel server destroyed while linked leaves the service working.
TEST(FakeServiceLiveChangeLink, UnlinkedOrGoneServersReceiveNothing) {
  // Held by pointer so the server can be destroyed while the service is still linked to it.
  auto server = std::make_unique<FakeChannelServer>();
  FakeService service;
  service.setChangeSink(server->changeSink());
  {
    AppConnection app(server->port());
    // A null sink unlinks the service. The app stays joined, to show that nothing reaches it.
    service.setChangeSink(nullptr);
    EXPECT_EQ(
        httpRequest(service.port(), "POST", shares + "/share-2/reactions", bearer("access-1"), R"({"emoji":"eyes"})")
            .status,
        200u);
    // applyChange still returns the changes it made, here one, even with no sink to publish to.
    EXPECT_EQ(service.applyChange({"UPDATE", "collab_sessions", {{"id", "session-1"}, {"status", "ended"}}}).size(),
              1u);
    EXPECT_TRUE(app.changesUntilMarker(*server).empty());
    // The reaction added through the API is stored although nothing was published.
    EXPECT_EQ(service.data().organizationData.at("org-ada").notifications[0]["reactions"].size(), 1u);
  }
  service.setChangeSink(server->changeSink());
  // The server is destroyed while still linked. The request below must still succeed.
  server.reset();
  EXPECT_EQ(
      httpRequest(service.port(), "DELETE", shares + "/share-2/reactions", bearer("access-1"), R"({"emoji":"eyes"})")
          .status,
      200u);
}

// The channel server's own feed: a published change goes to every connection, on every joined
// topic whose bindings match; joins elsewhere get nothing.
TEST(FakeChannelServerPublish, ReachesEveryMatchingJoinOfEveryConnection) {
  FakeChannelServer server;
  // Binding ids keep counting across connections, so the second connection's bindings are 6 to 10.
  AppConnection first(server.port());   // bindings 1 to 5
  AppConnection second(server.port());  // bindings 6 to 10
  // The row has both target and actor set to the user. Channels 3 and 4 match, while channel 2
  // (INSERT only), channel 5 (another table) and channel 1 do not.
  server.publishChange("UPDATE", "org_share_notifications",
                       {{"id", "s"}, {"target_id", "user-ada"}, {"actor_id", "user-ada"}});
  for (auto* connection : {&first, &second}) {
    const int offset = connection == &first ? 0 : 5;
    auto deliveries = connection->changesUntilMarker(server);
    ASSERT_EQ(deliveries.size(), 2u);
    // "actor-changes" sorts before "target-changes", so channel 4 comes first.
    EXPECT_EQ(deliveries[0].topic, topicOf(4));  // "actor" sorts before "target"
    EXPECT_EQ(deliveries[0].ids, json::array({4 + offset}));
    EXPECT_EQ(deliveries[1].topic, topicOf(3));
    EXPECT_EQ(deliveries[1].ids, json::array({3 + offset}));
  }
}

// Run by hand beside the app: the program starts a channel server, links it, and issues tokens
// that carry the account id.
TEST(FakeServiceProgram, RunsAChannelServerBesideTheServiceWhenAsked) {
  ChildProcess program({pelk::test::buildTreePath(PELK_FAKE_SERVICE_PATH).string(), "--port", "0", "--channel-port", "0"});
  unsigned port = 0, channelPort = 0;
  // The program prints the service's address first and the channel server's second.
  auto line = program.readLine();
  ASSERT_TRUE(line);
  ASSERT_EQ(std::sscanf(line->c_str(), "listening on 127.0.0.1:%u", &port), 1) << *line;
  line = program.readLine();
  ASSERT_TRUE(line);
  ASSERT_EQ(std::sscanf(line->c_str(), "channel server on 127.0.0.1:%u", &channelPort), 1) << *line;

  auto state = httpRequest(static_cast<std::uint16_t>(port), "GET", "/__fake/state").json();
  const std::string token = state["accessToken"].get<std::string>();
  // The token must have three dot-separated parts.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;

  {
    AppConnection app(static_cast<std::uint16_t>(channelPort));
    // Sent with no Content-Type header, which the control route accepts.
    auto reply =
        httpRequest(static_cast<std::uint16_t>(port), "POST", "/__fake/changes", {},
                    json{{"type", "UPDATE"}, {"table", "collab_sessions"}, {"record", {{"id", "session-1"}}}}.dump());
    EXPECT_EQ(reply.status, 200u);
    // The program's channel server is another process: its marker is sent over its control route.
    EXPECT_EQ(httpRequest(static_cast<std::uint16_t>(channelPort), "POST", "/__fake/send", {},
                          json{{"topic", "marker"}, {"event", "marker"}, {"payload", json::object()}}.dump())
                  .status,
              200u);
    // The marker came through the control route, so the deliveries are read without asking this
    // process's server for one.
    auto deliveries = app.changesBeforeMarker();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].topic, topicOf(1));
    // Only id was given, but the published row carries the stored session's org_id, which is what
    // matched channel 1's filter.
    EXPECT_EQ(deliveries[0].data["record"]["org_id"], "org-ada");
  }
  EXPECT_EQ(program.stop(SIGTERM), 0);

  // A channel port out of range, or not a number, ends the program with exit status 64, as a bad
  // --port does.
  for (const char* bad : {"70000", "x"}) {
    ChildProcess refused({pelk::test::buildTreePath(PELK_FAKE_SERVICE_PATH).string(), "--channel-port", bad});
    EXPECT_EQ(refused.wait(), 64) << bad;
  }
}

}  // namespace
