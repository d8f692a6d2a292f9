/*
 * Converts a REST error body to and from nlohmann::json. to_json writes detail, hint and code only
 * when present, and always writes message. from_json requires an object holding a string message
 * and treats the optional members as absent when missing or null. Each failure is a DecodingError
 * naming the offending key.
 */
#include "Sources/Helpers/DatabaseRESTError.h"

#include "Platform/Core/DecodingError.h"

namespace {

using pelk::core::DecodingError;

// An optional text member: absent or null is nothing.
std::optional<std::string> optionalText(const nlohmann::json& json, const char* key) {
  // Called only once from_json has checked that the value is an object.
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {key},
                        std::string("Expected to decode String but found ") + found->type_name() + " instead.");
  }
  return found->get<std::string>();
}

}  // namespace

void nlohmann::adl_serializer<pelk::helpers::DatabaseRESTError>::to_json(nlohmann::json& json,
                                                                         const pelk::helpers::DatabaseRESTError& error) {
  // Starting from an empty object drops anything the target already held.
  json = nlohmann::json::object();
  if (error.detail) json["detail"] = *error.detail;
  if (error.hint) json["hint"] = *error.hint;
  if (error.code) json["code"] = *error.code;
  json["message"] = error.message;
}

pelk::helpers::DatabaseRESTError nlohmann::adl_serializer<pelk::helpers::DatabaseRESTError>::from_json(
    const nlohmann::json& json) {
  if (!json.is_object()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {},
                        std::string("Expected to decode Dictionary<String, Any> but found ") + json.type_name() +
                            " instead.");
  }
  // Unlike the optional members, message must be present and a string; null here is a type
  // mismatch rather than nothing.
  auto message = json.find("message");
  if (message == json.end()) {
    throw DecodingError(DecodingError::Kind::keyNotFound, {"message"}, "No value associated with key \"message\".");
  }
  if (!message->is_string()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {"message"},
                        std::string("Expected to decode String but found ") + message->type_name() + " instead.");
  }
  return pelk::helpers::DatabaseRESTError(optionalText(json, "detail"), optionalText(json, "hint"),
                                          optionalText(json, "code"), message->get<std::string>());
}
