/*
 * Converts one reaction to and from JSON. Only the notification id is optional: it is read as
 * optional and written only when present, and every other field is read as required and always
 * written.
 */
#include "Pelk/MenuBar/ShareNotificationReaction.h"

#include <nlohmann/json.hpp>

#include "Pelk/Core/RecordReader.h"

namespace pelk {

// The record is built as a temporary and assigned once, so if a required read throws, `record`
// keeps its old value.
void from_json(const nlohmann::json& json, ShareNotificationReaction& record) {
  const RecordReader reader(json);
  record = ShareNotificationReaction{
      .id = reader.required<std::string>("id"),
      .notificationId = reader.optional<std::string>("notificationId"),
      .userId = reader.required<std::string>("userId"),
      .emoji = reader.required<ReactionEmoji>("emoji"),
      .createdAt = reader.required<std::string>("createdAt"),
  };
}

void to_json(nlohmann::json& json, const ShareNotificationReaction& record) {
  json = nlohmann::json::object();
  json["id"] = record.id;
  if (record.notificationId) json["notificationId"] = *record.notificationId;
  json["userId"] = record.userId;
  json["emoji"] = record.emoji;
  json["createdAt"] = record.createdAt;
}

}  // namespace pelk
