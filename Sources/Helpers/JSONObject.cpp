/*
 * Builds JSONObject literals and connects AnyJSON and JSONObject to nlohmann's customisation
 * points, converting through the nlohmann tree in both directions.
 */
#include "Sources/Helpers/JSONObject.h"

#include <cstdio>
#include <cstdlib>

namespace pelk::helpers {

JSONObject::JSONObject(std::initializer_list<value_type> members) {
  for (const auto& member : members) {
    // emplace keeps the first value and returns false on a repeated key, which is how a duplicate
    // is caught.
    if (!emplace(member).second) {
      std::fprintf(stderr, "Fatal error: Dictionary literal contains duplicate keys\n");
      std::abort();
    }
  }
}

void to_json(nlohmann::json& json, const AnyJSON& value) { json = value.value(); }

void from_json(const nlohmann::json& json, AnyJSON& value) { value = AnyJSON::fromUntyped(json); }

void to_json(nlohmann::json& json, const JSONObject& object) { json = AnyJSON(object).value(); }

void from_json(const nlohmann::json& json, JSONObject& object) {
  if (!json.is_object()) {
    throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {},
                              "Expected to decode Dictionary<String, AnyJSON> but found " +
                                  std::string(json.type_name()) + " instead.");
  }
  // The is_object check above means the converted value is an object, so this pointer is not null.
  object = *AnyJSON::fromUntyped(json).objectIfPresent();
}

}  // namespace pelk::helpers
