/*
 * Applies one INSERT, UPDATE or DELETE row change to a FakeAPIData and returns the DataChange list
 * the feed reports for it. apply checks the type and record, works on a copy, sends the change by
 * table name to one of three handlers, and assigns the copy back only when the handler returns
 * without throwing. The handlers share lookup helpers: namedOrganization limits a search to the
 * organisation in "org_id", forOrganizations walks organisations until a visitor reports a hit,
 * and findShareItem finds a share in an organisation's notifications or sharedByYou list. Share
 * rows are reported in FakeTableRows' shape, built from the stored item before and after the
 * change.
 */
#include "Tests/Fakes/FakeDataChanges.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "Tests/Fakes/FakeTableRows.h"

namespace pelk::fakes {

using nlohmann::json;

namespace {

using ShareList = FakeTableRows::ShareList;

// A missing member and a member of any other JSON type (number, null, object) both throw
// std::invalid_argument.
std::string requireText(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be text");
  return it->get<std::string>();
}

// The organisation the record names, if it names one; throws when it names an unknown one.
std::optional<std::string> namedOrganization(const FakeAPIData& data, const json& record) {
  // No "org_id" means every organisation is searched; a present one must be text and a key of
  // organizationData, so a returned id is always known.
  if (!record.contains("org_id")) return std::nullopt;
  std::string id = requireText(record, "org_id");
  if (!data.organizationData.contains(id)) throw std::invalid_argument("no organisation \"" + id + "\"");
  return id;
}

// Members already on the row are overwritten; "org_id" only chooses the organisation and is not
// stored on the row.
void setMembers(json& row, const json& record) {
  for (const auto& [key, value] : record.items()) {
    if (key != "org_id") row[key] = value;
  }
}

// Calls `visit(orgId, org)` for the organisation the record names, or for every one; stops at
// the first that returns true.
template <class Visit>
bool forOrganizations(FakeAPIData& data, const json& record, Visit visit) {
  // Resolved before the loop, so an unknown "org_id" throws even when there are no organisations
  // to visit.
  auto named = namedOrganization(data, record);
  for (auto& [id, org] : data.organizationData) {
    // With "org_id" "a", only organisation "a" is visited; without it, each one is visited in map
    // order.
    if (named && id != *named) continue;
    if (visit(id, org)) return true;
  }
  return false;
}

// The pointers point into the FakeAPIData searched, so they hold only until that list is changed.
struct LocatedItem {
  std::string orgId;
  json* list = nullptr;
  json* item = nullptr;
  ShareList kind = ShareList::forUser;
};

// In each organisation notifications are searched before sharedByYou, and the first match wins.
std::optional<LocatedItem> findShareItem(FakeAPIData& data, const json& record, const std::string& id) {
  std::optional<LocatedItem> found;
  forOrganizations(data, record, [&](const std::string& orgId, FakeAPIData::Organization& org) {
    for (auto [list, kind] :
         {std::pair{&org.notifications, ShareList::forUser}, std::pair{&org.sharedByYou, ShareList::byUser}}) {
      for (auto& item : *list) {
        if (item.value("id", "") != id) continue;
        found = LocatedItem{orgId, list, &item, kind};
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<DataChange> changeCollabSession(FakeAPIData& data, const DataChange& change) {
  const json& record = change.record;
  const std::string id = requireText(record, "id");
  const char* table = FakeTableRows::collabSessions;
  if (change.type == "INSERT") {
    auto orgId = namedOrganization(data, record);
    if (!orgId) throw std::invalid_argument("\"org_id\" must be text");
    // Cannot throw: namedOrganization already checked that the organisation exists.
    json& sessions = data.organizationData.at(*orgId).collabSessions;
    for (const auto& session : sessions) {
      if (session.value("id", "") == id) throw std::invalid_argument("session \"" + id + "\" exists");
    }
    // Stored exactly as given, "org_id" included.
    sessions.push_back(record);
    return {DataChange{"INSERT", table, record, json::object()}};
  }
  std::vector<DataChange> reported;
  bool found = forOrganizations(data, record, [&](const std::string&, FakeAPIData::Organization& org) {
    json& sessions = org.collabSessions;
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->value("id", "") != id) continue;
      // Copied before erase, which invalidates `it`.
      json before = *it;
      if (change.type == "DELETE") {
        sessions.erase(it);
        reported.push_back(DataChange{"DELETE", table, json::object(), std::move(before)});
      } else {
        // Unlike setMembers, this also copies "org_id" onto the session.
        for (const auto& [key, value] : record.items()) (*it)[key] = value;
        reported.push_back(DataChange{"UPDATE", table, *it, std::move(before)});
      }
      // Stops at the first match, so at most one change is reported.
      return true;
    }
    return false;
  });
  if (!found) throw std::invalid_argument("no session \"" + id + "\"");
  return reported;
}

std::vector<DataChange> changeShareNotification(FakeAPIData& data, const DataChange& change) {
  const json& record = change.record;
  const std::string id = requireText(record, "id");
  const char* table = FakeTableRows::shareNotifications;
  if (change.type == "INSERT") {
    auto orgId = namedOrganization(data, record);
    if (!orgId) throw std::invalid_argument("\"org_id\" must be text");
    // The record names the organisation, so only that organisation is checked for a duplicate id.
    if (findShareItem(data, record, id)) throw std::invalid_argument("share \"" + id + "\" exists");
    json item = json::object();
    setMembers(item, record);
    if (!item.contains("created_at")) item["created_at"] = FakeAPIData::timestampNow();
    for (const char* side : {"target_id", "actor_id"}) {
      if (!item.contains(side)) item[side] = nullptr;
    }
    auto& org = data.organizationData.at(*orgId);
    std::optional<ShareList> kind;
    // "target_id" is tested first: a share whose target and actor are both the user goes to
    // notifications.
    if (item["target_id"] == data.userId) {
      kind = ShareList::forUser;
    } else if (item["actor_id"] == data.userId) {
      kind = ShareList::byUser;
    }
    // The row is built before "reactions" is added and is reported even when the item is stored
    // nowhere, using forUser as the list kind in that case.
    json row = FakeTableRows::shareNotification(*orgId, item, kind.value_or(ShareList::forUser), data.userId);
    if (kind) {
      if (!item.contains("reactions")) item["reactions"] = json::array();
      json& list = *kind == ShareList::forUser ? org.notifications : org.sharedByYou;
      // Inserted at the front, so the newest share comes first.
      list.insert(list.begin(), std::move(item));
    }
    return {DataChange{"INSERT", table, std::move(row), json::object()}};
  }
  auto found = findShareItem(data, record, id);
  if (!found) throw std::invalid_argument("no share \"" + id + "\"");
  // Built before any change, since UPDATE changes the item in place and DELETE erases it.
  json before = FakeTableRows::shareNotification(found->orgId, *found->item, found->kind, data.userId);
  if (change.type == "UPDATE") {
    setMembers(*found->item, record);
    json after = FakeTableRows::shareNotification(found->orgId, *found->item, found->kind, data.userId);
    return {DataChange{"UPDATE", table, std::move(after), std::move(before)}};
  }
  std::vector<DataChange> reported;
  // The share's reactions are reported as deleted first, in stored order, then the share itself.
  for (const auto& reaction : found->item->value("reactions", json::array())) {
    reported.push_back(DataChange{"DELETE", FakeTableRows::reactions, json::object(), reaction});
  }
  reported.push_back(DataChange{"DELETE", table, json::object(), std::move(before)});
  json& list = *found->list;
  // The item's offset from the list's first element gives its index: an item at &list[2] is erased
  // at begin() + 2. Erasing comes last because it invalidates found->item.
  list.erase(list.begin() + (found->item - &list[0]));
  return reported;
}

std::vector<DataChange> changeReaction(FakeAPIData& data, const DataChange& change) {
  const json& record = change.record;
  const char* table = FakeTableRows::reactions;
  if (change.type == "INSERT") {
    const std::string notification = requireText(record, "notification_id");
    const std::string user = requireText(record, "user_id");
    const std::string emoji = requireText(record, "emoji");
    if (!FakeTableRows::isReactionEmoji(emoji)) throw std::invalid_argument("unknown emoji \"" + emoji + "\"");
    auto found = findShareItem(data, record, notification);
    if (!found) throw std::invalid_argument("no share \"" + notification + "\"");
    // operator[] creates the member when absent; a non-array value is replaced by an empty array.
    json& reactions = (*found->item)["reactions"];
    if (!reactions.is_array()) reactions = json::array();
    for (const auto& reaction : reactions) {
      // One reaction per user and emoji on a share.
      if (reaction.value("user_id", "") == user && reaction.value("emoji", "") == emoji) {
        throw std::invalid_argument("the reaction exists");
      }
    }
    // Notification "n1" and user "u2" give an id of "reaction-n1-u2-" followed by the emoji.
    // setMembers runs after, so an "id" or "created_at" in the record replaces these defaults.
    json reaction = {{"id", "reaction-" + notification + "-" + user + "-" + emoji},
                     {"notification_id", notification},
                     {"created_at", FakeAPIData::timestampNow()}};
    setMembers(reaction, record);
    reactions.push_back(reaction);
    return {DataChange{"INSERT", table, std::move(reaction), json::object()}};
  }
  // UPDATE and DELETE need "id", though INSERT makes one up.
  const std::string id = requireText(record, "id");
  std::vector<DataChange> reported;
  // Every share in both lists is searched, skipping items with no reactions array.
  bool found = forOrganizations(data, record, [&](const std::string&, FakeAPIData::Organization& org) {
    for (json* list : {&org.notifications, &org.sharedByYou}) {
      for (auto& item : *list) {
        auto held = item.find("reactions");
        if (held == item.end() || !held->is_array()) continue;
        json& reactions = *held;
        for (auto it = reactions.begin(); it != reactions.end(); ++it) {
          if (it->value("id", "") != id) continue;
          json before = *it;
          if (change.type == "DELETE") {
            reactions.erase(it);
            reported.push_back(DataChange{"DELETE", table, json::object(), std::move(before)});
          } else {
            setMembers(*it, record);
            reported.push_back(DataChange{"UPDATE", table, *it, std::move(before)});
          }
          return true;
        }
      }
    }
    return false;
  });
  if (!found) throw std::invalid_argument("no reaction \"" + id + "\"");
  return reported;
}

}  // namespace

std::vector<DataChange> FakeDataChanges::apply(FakeAPIData& data, const DataChange& change) {
  // Checked before the copy, so a malformed change costs no copy.
  if (change.type != "INSERT" && change.type != "UPDATE" && change.type != "DELETE") {
    throw std::invalid_argument("\"type\" must be INSERT, UPDATE or DELETE");
  }
  if (!change.record.is_object()) throw std::invalid_argument("\"record\" must be an object");
  // Worked on a copy, so a change that fails halfway leaves nothing behind.
  FakeAPIData changed = data;
  std::vector<DataChange> reported;
  if (change.table == FakeTableRows::collabSessions) {
    reported = changeCollabSession(changed, change);
  } else if (change.table == FakeTableRows::shareNotifications) {
    reported = changeShareNotification(changed, change);
  } else if (change.table == FakeTableRows::reactions) {
    reported = changeReaction(changed, change);
  } else {
    throw std::invalid_argument("unknown table \"" + change.table + "\"");
  }
  // Reached only when the handler did not throw, so a failed change leaves `data` as it was.
  data = std::move(changed);
  return reported;
}

}  // namespace pelk::fakes
