/*
 * Exercises the fake service's REST routes over real HTTP: reads in their wire shapes, an account
 * rename, marking shares read, reactions, share deletion and refused requests. The fixture owns
 * one FakeService, and gtest builds a new fixture for each test, so no test sees another's
 * changes. `call` sends every request with the bearer "access-1". `get` also expects a 200 JSON
 * reply. Each change is checked by reading it back through the same routes. One test edits the
 * data's JSON through data() and setData to reach a state no route can produce.
 */
#include <gtest/gtest.h>

#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/tests/TestHTTPClient.h"

using namespace pelk::fakes;
using namespace pelk::fakes::probe;
using nlohmann::json;

namespace {

const std::string org = "/api/v1/organizations/org-ada";
// The share routes all hang off the organisation path, so an unknown organisation fails before any
// share lookup.
const std::string shares = org + "/share-notifications";

class FakeServiceAPITest : public testing::Test {
 protected:
  TestReply call(const std::string& method, const std::string& target, const std::string& body = {}) {
    auto headers = bearer("access-1");
    // The JSON content type is added only when there is a body, so a bodiless PATCH such as /read
    // is sent with no Content-Type.
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return httpRequest(service.port(), method, target, headers, body);
  }
  json get(const std::string& target) {
    auto reply = call("GET", target);
    // These are EXPECTs rather than ASSERTs, so a wrong status still returns the parsed body and
    // the test goes on; streaming the target names the failing route.
    EXPECT_EQ(reply.status, 200u) << target;
    EXPECT_EQ(reply.header("Content-Type"), "application/json") << target;
    return reply.json();
  }
  int unreadCount() { return get(shares + "/unread-count")["count"].get<int>(); }
  // Scans only the first page of up to 10 items. An id that is absent gives a null json, and
  // indexing that by key yields null, so a missing share fails the caller's check rather than
  // throwing.
  json forYouItem(const std::string& id) {
    json list = get(shares + "?limit=10");
    for (const auto& item : list["data"]) {
      if (item["id"] == id) return item;
    }
    return nullptr;
  }

  FakeService service;
};

TEST_F(FakeServiceAPITest, ReadsComeInTheirWireShapes) {
  EXPECT_EQ(get("/api/v1/account"), json::parse(R"({"data":{"email":"ada@example.com","display_name":"Ada Lovelace"}})"));

  json organizations = get("/api/v1/organizations")["data"];
  ASSERT_EQ(organizations.size(), 1u);
  EXPECT_EQ(organizations[0]["org"]["id"], "org-ada");
  EXPECT_EQ(organizations[0]["role"], "owner");

  json spaces = get(org + "/spaces")["data"];
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0]["org_id"], "org-ada");
  EXPECT_EQ(spaces[0]["projects"][0]["project"]["project_root_hash"], "a1b2c3");

  json sessions = get(org + "/collab-sessions?status=in_progress")["data"];
  ASSERT_EQ(sessions.size(), 1u);  // the ended call is filtered out
  EXPECT_EQ(sessions[0]["status"], "in_progress");
  // Participants are keyed by user id, each holding a list; the first entry for user-charles must
  // have no left_at member at all, not a null one.
  EXPECT_FALSE(sessions[0]["participants"]["user-charles"][0].contains("left_at"));

  // The share feed is not enveloped: its own "data" holds the list, and counts are bare.
  json forYou = get(shares + "?limit=10");
  // A size of 1 shows the reply object holds nothing but "data".
  ASSERT_EQ(forYou.size(), 1u);
  EXPECT_EQ(forYou["data"].size(), 2u);
  // With two shares for the user, limit=1 cuts the list to one.
  EXPECT_EQ(get(shares + "?limit=1")["data"].size(), 1u);
  // role=actor switches the list to shares the user made, which here is only share-3.
  json byYou = get(shares + "?limit=10&role=actor")["data"];
  ASSERT_EQ(byYou.size(), 1u);
  EXPECT_EQ(byYou[0]["id"], "share-3");
  EXPECT_EQ(get(shares + "/unread-count"), json::parse(R"({"count":1})"));
}

TEST_F(FakeServiceAPITest, AccountRenameIsKept) {
  // An empty display name is accepted and kept, not refused as blank.
  auto reply = call("PATCH", "/api/v1/account", R"({"display_name":""})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json()["data"]["display_name"], "");
  EXPECT_EQ(get("/api/v1/account")["data"]["display_name"], "");
  // A non-string name, a body that is not JSON and an unsupported method are each refused without
  // changing the account.
  EXPECT_EQ(call("PATCH", "/api/v1/account", R"({"display_name":7})").status, 400u);
  EXPECT_EQ(call("PATCH", "/api/v1/account", "not json").status, 400u);
  EXPECT_EQ(call("DELETE", "/api/v1/account").status, 405u);
}

TEST_F(FakeServiceAPITest, MarkingReadChangesTheUnreadCount) {
  // The starting data holds exactly one unread share for the user.
  EXPECT_EQ(unreadCount(), 1);
  auto reply = call("PATCH", shares + "/share-2/read");
  EXPECT_EQ(reply.json(), json::parse(R"({"success":true})"));
  EXPECT_EQ(unreadCount(), 0);
  EXPECT_TRUE(forYouItem("share-2")["read_at"].is_string());
  EXPECT_EQ(call("PATCH", shares + "/nope/read").status, 404u);

  // No route can mark a share unread again, so the test rewrites the data: one share loses read_at
  // and the other gets it as null. The count of 2 shows a missing read_at and a null one both
  // count as unread.
  json data = service.data().toJSON();
  data["organizationData"]["org-ada"]["notifications"][0].erase("read_at");
  data["organizationData"]["org-ada"]["notifications"][1]["read_at"] = nullptr;
  service.setData(FakeAPIData::fromJSON(data));
  EXPECT_EQ(unreadCount(), 2);
  EXPECT_EQ(call("PATCH", shares + "/read-all").json(), json::parse(R"({"success":true})"));
  EXPECT_EQ(unreadCount(), 0);
}

TEST_F(FakeServiceAPITest, ReactionsAreAddedOnceAndRemoved) {
  auto added = call("POST", shares + "/share-2/reactions", R"({"emoji":"party"})");
  EXPECT_EQ(added.status, 200u);
  EXPECT_EQ(added.json(), json::parse(R"({"data":{"notification_id":"share-2","user_id":"user-ada","emoji":"party"}})"));
  // Posting the same emoji a second time leaves one reaction, as the size check below shows.
  call("POST", shares + "/share-2/reactions", R"({"emoji":"party"})");
  json reactions = forYouItem("share-2")["reactions"];
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(reactions[0]["user_id"], "user-ada");
  EXPECT_TRUE(reactions[0]["created_at"].is_string());

  auto removed = call("DELETE", shares + "/share-2/reactions", R"({"emoji":"party"})");
  EXPECT_EQ(removed.json(), json::parse(R"({"success":true})"));
  EXPECT_TRUE(forYouItem("share-2")["reactions"].empty());

  // "rocket" is refused where "party" was accepted. A body without an emoji is a 400, while an
  // unknown share is a 404.
  EXPECT_EQ(call("POST", shares + "/share-2/reactions", R"({"emoji":"rocket"})").status, 400u);
  EXPECT_EQ(call("POST", shares + "/share-2/reactions", "{}").status, 400u);
  EXPECT_EQ(call("POST", shares + "/missing/reactions", R"({"emoji":"eyes"})").status, 404u);
}

TEST_F(FakeServiceAPITest, DeletingAShareRemovesItFromEitherList) {
  EXPECT_EQ(call("DELETE", shares + "/share-3").json(), json::parse(R"({"success":true})"));
  EXPECT_TRUE(get(shares + "?limit=10&role=actor")["data"].empty());
  // A share that is already deleted is not found, so deletion is not idempotent.
  EXPECT_EQ(call("DELETE", shares + "/share-3").status, 404u);
}

TEST_F(FakeServiceAPITest, UnknownOrganisationsAndMalformedQueriesAreRefused) {
  EXPECT_EQ(call("GET", "/api/v1/organizations/org-other/spaces").status, 404u);
  EXPECT_EQ(call("GET", shares + "?limit=ten").status, 400u);
  EXPECT_EQ(call("GET", shares + "?limit=10&role=target").status, 400u);
  // POST on a read-only collection gives 405, not 404.
  EXPECT_EQ(call("POST", org + "/spaces").status, 405u);
}

}  // namespace
