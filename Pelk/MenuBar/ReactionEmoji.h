#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace pelk {

// The five reactions a share notification can carry, in their display order. The backend names
// each by its raw value; any other text is not a reaction, and a reply carrying one does not
// decode at all.
enum class ReactionEmoji { thumbsUp, eyes, party, heart, lightbulb };

inline constexpr std::array<ReactionEmoji, 5> allReactionEmoji{
    ReactionEmoji::thumbsUp, ReactionEmoji::eyes, ReactionEmoji::party, ReactionEmoji::heart, ReactionEmoji::lightbulb};

// "thumbs_up", "eyes", "party", "heart", "lightbulb".
std::string_view rawValue(ReactionEmoji emoji) noexcept;
std::optional<ReactionEmoji> reactionEmojiFromRawValue(std::string_view raw) noexcept;

// Throws RecordDecodingError for anything but one of the five raw values.
void from_json(const nlohmann::json& json, ReactionEmoji& emoji);
void to_json(nlohmann::json& json, ReactionEmoji emoji);

}  // namespace pelk
