/*
 * Answers the fake API's paths below "/api/v1/" from a FakeAPIData. answer splits and decodes the
 * path, then hands off to the account, organisation, share-feed and reaction handlers in turn.
 * Every handler that changes a share item or a reaction appends a DataChange, built with
 * FakeTableRows' row shapes, to the caller's list. A Scope carries the data, the organisation and
 * that list through those calls.
 */
#include "Tests/Fakes/FakeAPIRoutes.h"

#include <variant>
#include <string>
#include <vector>

#include "Platform/Core/URL.h"
#include "Tests/Fakes/FakeTableRows.h"
#include "Tests/Fakes/QueryItems.h"

namespace pelk::fakes {

using nlohmann::json;

namespace {

// Each body is dumped to JSON text; enveloped wraps a value as {"data": value}, the service's
// usual reply shape.
ScriptedReply reply(unsigned status, const json& body) { return ScriptedReply::json(status, body.dump()); }
ScriptedReply enveloped(const json& value) { return reply(200, {{"data", value}}); }
ScriptedReply success() { return reply(200, {{"success", true}}); }
ScriptedReply notFound() { return reply(404, {{"error", "Not found"}}); }
ScriptedReply badRequest(const std::string& message) { return reply(400, {{"error", message}}); }

// The 405 reply names the allowed methods in an "Allow" header, e.g. "GET, PATCH" for the account.
ScriptedReply methodNotAllowed(const char* allowed) {
  ScriptedReply answer = reply(405, {{"error", "Method not allowed"}});
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

std::string now() { return FakeAPIData::timestampNow(); }

using ShareList = FakeTableRows::ShareList;

// What the routes of one organisation work with: its documents and where changes are reported.
struct Scope {
  // Every member is a reference, so a Scope must not outlive the request's data;
  // answerOrganization builds it on the stack for one request.
  FakeAPIData& data;
  // Refers to the map key of the organisation, which stays valid while that entry exists.
  const std::string& orgId;
  FakeAPIData::Organization& org;
  std::vector<DataChange>& changes;

  json row(const json& item, ShareList list) const {
    return FakeTableRows::shareNotification(orgId, item, list, data.userId);
  }
  void report(const char* type, const char* table, json record, json oldRecord = json::object()) const {
    changes.push_back(DataChange{type, table, std::move(record), std::move(oldRecord)});
  }
};

// item is null when nothing matched. Otherwise it points into one of the organisation's lists and
// is valid only until that list changes.
struct FoundItem {
  json* item = nullptr;
  ShareList list = ShareList::forUser;
};

// The path below "/api/v1/", split at "/" and decoded; absent when it does not decode.
std::optional<std::vector<std::string>> segmentsBelowV1(const std::string& path) {
  // For example "/api/v1/organizations/org-ada/spaces" gives {"organizations", "org-ada",
  // "spaces"}; any segment that fails percent-decoding makes the whole path absent, and so a 404.
  constexpr std::string_view prefix = "/api/v1/";
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::vector<std::string> segments;
  std::string_view rest = std::string_view(path).substr(prefix.size());
  while (true) {
    auto slash = rest.find('/');
    auto segment = core::percentDecode(rest.substr(0, slash));
    if (!segment) return std::nullopt;
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

std::optional<json> parseObject(const std::string& body) {
  // Parsing with exceptions off turns malformed text into a discarded value instead of a throw, so
  // a bad body gets a 400 rather than an exception.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A missing or null "read_at" both count as unread.
bool isUnread(const json& item) { return !item.contains("read_at") || item["read_at"].is_null(); }

FoundItem findItem(FakeAPIData::Organization& org, const std::string& id) {
  // The for-you list is searched before the user's own shares, and the first item with the id
  // wins.
  for (auto [list, kind] :
       {std::pair{&org.notifications, ShareList::forUser}, std::pair{&org.sharedByYou, ShareList::byUser}}) {
    for (auto& item : *list) {
      if (item.value("id", "") == id) return {&item, kind};
    }
  }
  return {};
}

// Stamps an unread item read, reporting the row's change.
void markRead(const Scope& scope, json& item, ShareList list) {
  // Already-read items are left alone and report nothing. The old row is taken before the stamp,
  // so oldRecord shows the item as unread.
  if (!isUnread(item)) return;
  json before = scope.row(item, list);
  item["read_at"] = now();
  scope.report("UPDATE", FakeTableRows::shareNotifications, scope.row(item, list), std::move(before));
}

// The emoji of a reaction body, or the reason it has none.
std::variant<std::string, ScriptedReply> reactionEmoji(const std::string& body) {
  auto object = parseObject(body);
  // A missing "emoji" reads as null through operator[], which fails the string check and gives the
  // same 400.
  if (!object || !(*object)["emoji"].is_string()) return badRequest("Expected {\"emoji\": ...}");
  std::string emoji = (*object)["emoji"].get<std::string>();
  if (!FakeTableRows::isReactionEmoji(emoji)) return badRequest("Unknown emoji");
  return emoji;
}

ScriptedReply answerAccount(FakeAPIData& data, const RecordedRequest& request) {
  if (request.method == "GET") return enveloped(data.account);
  if (request.method != "PATCH") return methodNotAllowed("GET, PATCH");
  auto object = parseObject(request.body);
  if (!object) return badRequest("Expected a JSON object");
  // Only "display_name" changes, and other keys are ignored; a body without it returns the account
  // unchanged.
  if (auto it = object->find("display_name"); it != object->end()) {
    if (!it->is_string()) return badRequest("display_name must be text");
    data.account["display_name"] = *it;
  }
  return enveloped(data.account);
}

ScriptedReply answerReactions(const Scope& scope, const std::string& id, const RecordedRequest& request) {
  // The method is checked before the lookup, so a wrong method on an unknown id gives 405, not
  // 404.
  if (request.method != "POST" && request.method != "DELETE") return methodNotAllowed("POST, DELETE");
  FakeAPIData& data = scope.data;
  json* item = findItem(scope.org, id).item;
  if (!item) return notFound();
  auto emoji = reactionEmoji(request.body);
  if (auto* error = std::get_if<ScriptedReply>(&emoji)) return *error;
  const std::string& name = std::get<std::string>(emoji);
  // operator[] creates a missing "reactions" as null, which the next line replaces with an empty
  // list.
  json& reactions = (*item)["reactions"];
  if (!reactions.is_array()) reactions = json::array();
  // Matches only this user's reaction with this emoji; other users' reactions are never touched.
  auto mine = [&](const json& reaction) {
    return reaction.value("user_id", "") == data.userId && reaction.value("emoji", "") == name;
  };
  // Removes every match and reports each with its old row; when none match, it still succeeds and
  // reports nothing.
  if (request.method == "DELETE") {
    json kept = json::array();
    for (const auto& reaction : reactions) {
      if (!mine(reaction)) {
        kept.push_back(reaction);
      } else {
        scope.report("DELETE", FakeTableRows::reactions, json::object(), reaction);
      }
    }
    reactions = std::move(kept);
    return success();
  }
  // POST is idempotent: when the reaction exists, nothing is added or reported and the reply is
  // the same.
  bool present = false;
  for (const auto& reaction : reactions) present = present || mine(reaction);
  if (!present) {
    // The id is built from the item, the user and the emoji, e.g.
    // "reaction-share-1-user-ada-thumbs_up".
    reactions.push_back({{"id", "reaction-" + id + "-" + data.userId + "-" + name},
                         {"notification_id", id},
                         {"user_id", data.userId},
                         {"emoji", name},
                         {"created_at", now()}});
    scope.report("INSERT", FakeTableRows::reactions, reactions.back());
  }
  return enveloped({{"notification_id", id}, {"user_id", data.userId}, {"emoji", name}});
}

ScriptedReply answerShareNotifications(const Scope& scope, const std::vector<std::string>& rest,
                                       const RecordedRequest& request) {
  FakeAPIData::Organization& org = scope.org;
  if (rest.empty()) {
    if (request.method != "GET") return methodNotAllowed("GET");
    QueryItems query(request.target);
    auto role = query.value("role");
    // "role=actor" selects the user's own shares, no role selects the for-you list, and any other
    // role is a 400.
    if (role && *role != "actor") return badRequest("Unknown role");
    const json& list = role ? org.sharedByYou : org.notifications;
    std::size_t limit = list.size();
    if (auto text = query.value("limit")) {
      try {
        std::size_t used = 0;
        // Rejects text after the number ("5x"), and catches both invalid_argument and
        // out_of_range. For example, limit=1 on the sample's for-you list returns only share-2.
        limit = std::stoul(*text, &used);
        if (used != text->size()) throw std::invalid_argument("limit");
      } catch (const std::exception&) {
        return badRequest("limit must be a number");
      }
    }
    json page = json::array();
    for (std::size_t i = 0; i < list.size() && i < limit; ++i) page.push_back(list[i]);
    return reply(200, {{"data", page}});
  }
  if (rest.size() == 1 && rest[0] == "unread-count") {
    if (request.method != "GET") return methodNotAllowed("GET");
    int count = 0;
    // Only the for-you list counts; the user's own shares are never unread.
    for (const auto& item : org.notifications) count += isUnread(item) ? 1 : 0;
    return reply(200, {{"count", count}});
  }
  if (rest.size() == 1 && rest[0] == "read-all") {
    if (request.method != "PATCH") return methodNotAllowed("PATCH");
    // Marks only the for-you list. Items already read report nothing, so a second read-all reports
    // no changes.
    for (auto& item : org.notifications) markRead(scope, item, ShareList::forUser);
    return success();
  }
  // Any other single segment is an item id, and the only method it takes is DELETE.
  if (rest.size() == 1) {
    if (request.method != "DELETE") return methodNotAllowed("DELETE");
    FoundItem found = findItem(org, rest[0]);
    if (!found.item) return notFound();
    // value returns a copy, and binding it to the const reference keeps that copy alive. The
    // reactions are reported before the item, the order the header states.
    const json& reactions = found.item->value("reactions", json::array());
    for (const auto& reaction : reactions) scope.report("DELETE", FakeTableRows::reactions, json::object(), reaction);
    // The row is built before the erase, because erasing invalidates found.item.
    scope.report("DELETE", FakeTableRows::shareNotifications, json::object(), scope.row(*found.item, found.list));
    json& list = found.list == ShareList::forUser ? org.notifications : org.sharedByYou;
    // The item's index is its pointer's distance from the start of the list it was found in.
    list.erase(list.begin() + (found.item - &list[0]));
    return success();
  }
  if (rest.size() == 2 && rest[1] == "read") {
    if (request.method != "PATCH") return methodNotAllowed("PATCH");
    FoundItem found = findItem(org, rest[0]);
    if (!found.item) return notFound();
    markRead(scope, *found.item, found.list);
    return success();
  }
  if (rest.size() == 2 && rest[1] == "reactions") return answerReactions(scope, rest[0], request);
  return notFound();
}

ScriptedReply answerOrganization(FakeAPIData& data, const std::vector<std::string>& segments,
                                 const RecordedRequest& request, std::vector<DataChange>& changes) {
  // The caller passes at least three segments: "organizations", the id and the resource.
  auto found = data.organizationData.find(segments[1]);
  if (found == data.organizationData.end()) return notFound();
  FakeAPIData::Organization& org = found->second;
  const Scope scope{data, found->first, org, changes};
  const std::string& resource = segments[2];
  // spaces and collab-sessions answer only with exactly three segments; share-notifications
  // receives everything after the resource as rest.
  if (resource == "spaces" && segments.size() == 3) {
    if (request.method != "GET") return methodNotAllowed("GET");
    return enveloped(org.spaces);
  }
  if (resource == "collab-sessions" && segments.size() == 3) {
    if (request.method != "GET") return methodNotAllowed("GET");
    // The status filter is an exact match; for example, status=in_progress on the sample returns
    // session-1 only.
    auto status = QueryItems(request.target).value("status");
    json sessions = json::array();
    for (const auto& session : org.collabSessions) {
      if (!status || session.value("status", "") == *status) sessions.push_back(session);
    }
    return enveloped(sessions);
  }
  if (resource == "share-notifications") {
    return answerShareNotifications(scope, std::vector<std::string>(segments.begin() + 3, segments.end()), request);
  }
  return notFound();
}

}  // namespace

// A path outside "/api/v1/", or one that does not decode, is a 404 before any method check.
ScriptedReply FakeAPIRoutes::answer(FakeAPIData& data, const RecordedRequest& request,
                                    std::vector<DataChange>& changes) {
  auto segments = segmentsBelowV1(request.path());
  if (!segments) return notFound();
  if (segments->size() == 1 && (*segments)[0] == "account") return answerAccount(data, request);
  if (segments->size() == 1 && (*segments)[0] == "organizations") {
    if (request.method != "GET") return methodNotAllowed("GET");
    return enveloped(data.organizations);
  }
  if (segments->size() >= 3 && (*segments)[0] == "organizations") {
    return answerOrganization(data, *segments, request, changes);
  }
  return notFound();
}

}  // namespace pelk::fakes
