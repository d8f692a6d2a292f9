#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pelk {

// An organisation as the backend describes it; read-only, decoded from API replies.
// Decoding (here and in the other organisation records) reads each field from its snake-case
// key ("display_name") or from the camel-case key equal to the field name ("displayName");
// other keys are ignored. An optional field is absent when its key is missing or null; a
// required field that is missing or null, or any field of another type, throws
// RecordDecodingError. Time stamps stay the text the backend sent.
struct Organization {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<std::string> accountType;
  std::optional<std::string> slug;
};

void from_json(const nlohmann::json& json, Organization& record);

}  // namespace pelk
