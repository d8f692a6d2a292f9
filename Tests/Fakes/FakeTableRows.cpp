/*
 * Builds the change-feed row of a share item: the fixed columns start null, the list decides which
 * user column gets the user's id, the item's own plain members then overwrite them, and the
 * organisation id is set last; isReactionEmoji checks an emoji name against a fixed set.
 */
#include "Tests/Fakes/FakeTableRows.h"

namespace pelk::fakes {

using nlohmann::json;

json FakeTableRows::shareNotification(const std::string& orgId, const json& item, ShareList list,
                                      const std::string& userId) {
  json row = json::object();
  for (const char* column : {"id", "title", "body", "message", "resource_url", "read_at", "created_at"}) {
    row[column] = nullptr;
  }
  row["target_id"] = list == ShareList::forUser ? json(userId) : json(nullptr);
  row["actor_id"] = list == ShareList::byUser ? json(userId) : json(nullptr);
  // Keys the item carries itself, such as "target_id", replace the defaults set above, but an
  // item's own "org_id" is still replaced by orgId below.
  for (const auto& [key, value] : item.items()) {
    if (key == "actor" || key == "target" || key == "reactions") continue;
    row[key] = value;
  }
  row["org_id"] = orgId;
  return row;
}

bool FakeTableRows::isReactionEmoji(std::string_view emoji) {
  for (std::string_view known : {"thumbs_up", "eyes", "party", "heart", "lightbulb"}) {
    if (emoji == known) return true;
  }
  return false;
}

}  // namespace pelk::fakes
