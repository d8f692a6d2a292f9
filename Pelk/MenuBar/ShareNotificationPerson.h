#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace pelk {

// Who shared an item, or with whom. Decoded like the organisation records: snake-case or
// member-name keys; a missing email fails the person and with it the whole reply.
struct ShareNotificationPerson {
  std::optional<std::string> displayName;
  std::string email;

  friend bool operator==(const ShareNotificationPerson&, const ShareNotificationPerson&) = default;
};

void from_json(const nlohmann::json& json, ShareNotificationPerson& record);
void to_json(nlohmann::json& json, const ShareNotificationPerson& record);

}  // namespace pelk
