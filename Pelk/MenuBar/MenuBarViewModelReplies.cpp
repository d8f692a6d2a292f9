// The bodies of the share-feed replies.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Pelk/Core/RecordReader.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

// Only the "success" field is read; any other keys in the reply are ignored.
void from_json(const nlohmann::json& json, MenuBarViewModel::SuccessResponse& record) {
  const RecordReader reader(json);
  record.success = reader.required<bool>("success");
}

// Read bare or from a {"data": ...} wrapper: the service has sent both forms.
void from_json(const nlohmann::json& json, MenuBarViewModel::ReactionMutationResponse& record) {
  // The wrapper is used only when "data" is itself an object. A reply whose "data" is text or a
  // list is read bare, from its top level.
  const bool wrapped = json.is_object() && json.contains("data") && json["data"].is_object();
  const RecordReader reader(wrapped ? json["data"] : json);
  record = MenuBarViewModel::ReactionMutationResponse{
      .notificationId = reader.required<std::string>("notificationId"),
      .userId = reader.required<std::string>("userId"),
      .emoji = reader.required<ReactionEmoji>("emoji"),
  };
}

void from_json(const nlohmann::json& json, MenuBarViewModel::CountResponse& record) {
  const RecordReader reader(json);
  record.count = reader.required<std::int64_t>("count");
}

void from_json(const nlohmann::json& json, MenuBarViewModel::NotificationsResponse& record) {
  const RecordReader reader(json);
  // The feed is the "data" array; each element is decoded by ShareNotificationItem's from_json,
  // found by argument-dependent lookup in this namespace.
  record.data = reader.required<std::vector<ShareNotificationItem>>("data");
}

}  // namespace pelk
