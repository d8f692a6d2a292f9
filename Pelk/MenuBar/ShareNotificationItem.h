#pragma once

#include <chrono>
#include <locale>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/MenuBar/ReactionEmoji.h"
#include "Pelk/MenuBar/ShareNotificationPerson.h"
#include "Pelk/MenuBar/ShareNotificationReaction.h"
#include "Pelk/MenuBar/ShareNotificationReactionGroup.h"

namespace pelk {

// One share notification: `actor` shared the thing at `resourceUrl` (a path inside the web
// application) with `target`. Unread exactly while `readAt` is absent. Timestamps stay the
// backend's ISO 8601 text. Decoded like the organisation records; anything that fails inside
// (an unknown emoji, a person without email) fails the item and the reply that holds it.
struct ShareNotificationItem {
  std::string id;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> message;
  std::optional<std::string> resourceUrl;
  std::optional<std::string> readAt;
  std::string createdAt;
  std::optional<ShareNotificationPerson> actor;
  std::optional<ShareNotificationPerson> target;
  std::optional<std::vector<ShareNotificationReaction>> reactions;

  bool isUnread() const noexcept { return !readAt.has_value(); }

  // One group per emoji present, in the emoji's display order (not the order of first use); a
  // user who reacted twice with one emoji counts twice. A group is the user's when any of its
  // reactions has `currentAccountId` as its user.
  std::vector<ShareNotificationReactionGroup> reactionGroups(const std::optional<std::string>& currentAccountId) const;

  // Whether `userId` reacted with `emoji`; never without a user.
  bool hasReaction(ReactionEmoji emoji, const std::optional<std::string>& userId) const;

  // The age of `timestamp` at `now` as the feed shows it: "just now" up to 59 s (and for any
  // future instant), then "5m ago", "3h ago", "6d ago", and from 7 days on the date as the
  // locale abbreviates its month followed by the day ("Dec 3") in the local time zone. Nothing
  // for an absent timestamp or one that is not an internet date-time with or without fractional
  // seconds. The first overload formats dates in the user's locale.
  static std::optional<std::string> relativeTimeText(const std::optional<std::string>& timestamp,
                                                     std::chrono::system_clock::time_point now);
  static std::optional<std::string> relativeTimeText(const std::optional<std::string>& timestamp,
                                                     std::chrono::system_clock::time_point now,
                                                     const std::locale& locale);

  // The instant of an internet date-time ("2025-03-01T12:00:00Z", "…:00.250+01:00"), or nothing
  // (also for one the clock cannot hold).
  static std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

  friend bool operator==(const ShareNotificationItem&, const ShareNotificationItem&) = default;
};

void from_json(const nlohmann::json& json, ShareNotificationItem& record);
void to_json(nlohmann::json& json, const ShareNotificationItem& record);

}  // namespace pelk
