#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "Pelk/MenuBar/ReactionEmoji.h"

namespace pelk {

// One user's reaction on one share notification. `userId` is the reacting account's id;
// `createdAt` stays the backend's ISO 8601 text.
struct ShareNotificationReaction {
  std::string id;
  std::optional<std::string> notificationId;
  std::string userId;
  ReactionEmoji emoji = ReactionEmoji::thumbsUp;
  std::string createdAt;

  friend bool operator==(const ShareNotificationReaction&, const ShareNotificationReaction&) = default;
};

void from_json(const nlohmann::json& json, ShareNotificationReaction& record);
void to_json(nlohmann::json& json, const ShareNotificationReaction& record);

}  // namespace pelk
