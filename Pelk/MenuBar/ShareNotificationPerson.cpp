/*
 * Converts a share person to and from JSON. The email is read as required and always written; the
 * display name is read as optional and written only when present, so an absent name stays absent.
 */
#include "Pelk/MenuBar/ShareNotificationPerson.h"

#include <nlohmann/json.hpp>

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, ShareNotificationPerson& record) {
  const RecordReader reader(json);
  record = ShareNotificationPerson{
      .displayName = reader.optional<std::string>("displayName"),
      .email = reader.required<std::string>("email"),
  };
}

void to_json(nlohmann::json& json, const ShareNotificationPerson& record) {
  json = nlohmann::json::object();
  if (record.displayName) json["displayName"] = *record.displayName;
  json["email"] = record.email;
}

}  // namespace pelk
