#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelk::fakes {

// The database rows behind FakeAPIData's documents, as the change feed reports them. A collab
// session document and a reaction are their rows as they stand; a share item is not (see below).
// Pure functions: safe from any thread.
class FakeTableRows {
 public:
  static constexpr const char* collabSessions = "collab_sessions";
  static constexpr const char* shareNotifications = "org_share_notifications";
  static constexpr const char* reactions = "org_share_notification_reactions";

  // Which of an organisation's share lists holds an item.
  enum class ShareList {
    forUser,  // FakeAPIData::Organization::notifications: the user is the target
    byUser,   // FakeAPIData::Organization::sharedByYou: the user is the actor
  };

  // The row of a share item: "id", "org_id", "target_id", "actor_id", "title", "body", "message",
  // "resource_url", "read_at" and "created_at", null where the item has none, plus any other plain
  // member of the item. The item's list gives the user's id as the target or the actor unless the
  // item names one itself ("target_id", "actor_id"); the other side stays null when unnamed. The
  // nested "actor", "target" and "reactions" are not columns and are left out.
  static nlohmann::json shareNotification(const std::string& orgId, const nlohmann::json& item, ShareList list,
                                          const std::string& userId);

  // One of the five emoji a reaction may carry ("thumbs_up", "eyes", "party", "heart", "lightbulb").
  static bool isReactionEmoji(std::string_view emoji);
};

}  // namespace pelk::fakes
