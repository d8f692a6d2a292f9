#pragma once

#include <string_view>

#include "Pelk/MenuBar/ReactionEmoji.h"

namespace pelk {

// One chip of a reaction bar: how many reactions an item has with one emoji, and whether the
// signed-in user is among them. Built from an item's reactions, never decoded; a list of groups
// holds each emoji once, so the emoji is its identity.
struct ShareNotificationReactionGroup {
  ReactionEmoji emoji = ReactionEmoji::thumbsUp;
  int count = 1;
  bool hasUserReacted = false;

  std::string_view id() const noexcept { return rawValue(emoji); }

  friend bool operator==(const ShareNotificationReactionGroup&, const ShareNotificationReactionGroup&) = default;
};

}  // namespace pelk
