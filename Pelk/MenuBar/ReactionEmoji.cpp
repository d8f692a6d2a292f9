/*
 * Maps each reaction to its backend name and back, and hooks both directions into nlohmann's JSON
 * conversion.
 */
#include "Pelk/MenuBar/ReactionEmoji.h"

#include <nlohmann/json.hpp>
#include <string>

#include "Pelk/Core/RecordDecodingError.h"

namespace pelk {

std::string_view rawValue(ReactionEmoji emoji) noexcept {
  switch (emoji) {
    case ReactionEmoji::thumbsUp:
      return "thumbs_up";
    case ReactionEmoji::eyes:
      return "eyes";
    case ReactionEmoji::party:
      return "party";
    case ReactionEmoji::heart:
      return "heart";
    case ReactionEmoji::lightbulb:
      return "lightbulb";
  }
  return {};
}

std::optional<ReactionEmoji> reactionEmojiFromRawValue(std::string_view raw) noexcept {
  // Matches exactly, so "Heart" or " heart" is no reaction.
  for (const ReactionEmoji emoji : allReactionEmoji) {
    if (rawValue(emoji) == raw) return emoji;
  }
  return std::nullopt;
}

void from_json(const nlohmann::json& json, ReactionEmoji& emoji) {
  // A number or null fails here, before any lookup; the error carries an empty path.
  if (!json.is_string()) throw RecordDecodingError("", "expected text for a reaction emoji");
  const auto& text = json.get_ref<const std::string&>();
  const auto decoded = reactionEmojiFromRawValue(text);
  if (!decoded) throw RecordDecodingError("", "unknown reaction emoji");
  emoji = *decoded;
}

// Writes the raw value, which from_json reads back to the same emoji.
void to_json(nlohmann::json& json, ReactionEmoji emoji) { json = std::string(rawValue(emoji)); }

}  // namespace pelk
