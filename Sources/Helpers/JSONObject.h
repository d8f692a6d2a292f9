#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"

namespace pelk::helpers {

// A JSON object: text keys, unique, to AnyJSON values. It is a std::map (keys sorted, so encoded
// text is stable) with every map operation; member order carries no meaning.
//
// Thread-safety: that of std::map. Once inside an AnyJSON it is shared and never changed again.
class JSONObject : public std::map<std::string, AnyJSON, std::less<>> {
 public:
  using Base = std::map<std::string, AnyJSON, std::less<>>;
  using Base::Base;

  JSONObject() = default;
  // A literal must not name a key twice: that is a programming error and stops the process,
  // rather than one of the two values silently winning.
  JSONObject(std::initializer_list<value_type> members);

  // Builds an object from anything nlohmann can serialise (see AnyJSON::from). Throws
  // core::DecodingError (type mismatch, empty coding path) when the value is not an object.
  template <class T>
  static JSONObject from(const T& value);

  // Decodes the object as T (see AnyJSON::decode).
  template <class T>
  T decode() const;
  template <class T>
  T decode(const JSONDecoder& decoder) const;
};

// An array of values decoded as an array of T (see AnyJSON::decode).
template <class T>
std::vector<T> decodeElements(const JSONArray& array);
template <class T>
std::vector<T> decodeElements(const JSONArray& array, const JSONDecoder& decoder);

// nlohmann's customisation points, so records holding AnyJSON or JSONObject members code as JSON.
void to_json(nlohmann::json& json, const AnyJSON& value);
void from_json(const nlohmann::json& json, AnyJSON& value);
void to_json(nlohmann::json& json, const JSONObject& object);
void from_json(const nlohmann::json& json, JSONObject& object);

}  // namespace pelk::helpers

namespace pelk::helpers {

template <class Visitor>
decltype(auto) AnyJSON::visit(Visitor&& visitor) const {
  switch (kind()) {
    case Case::bool_: return visitor(std::get<bool>(storage_));
    case Case::integer: return visitor(std::get<std::int64_t>(storage_));
    case Case::double_: return visitor(std::get<double>(storage_));
    case Case::string: return visitor(std::get<std::string>(storage_));
    case Case::object: return visitor(*objectIfPresent());
    case Case::array: return visitor(*arrayIfPresent());
    case Case::null: break;
  }
  return visitor(nullptr);
}

template <class T>
AnyJSON AnyJSON::from(const T& value) {
  if constexpr (std::is_same_v<T, AnyJSON>) {
    return value;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return AnyJSON(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    return AnyJSON(value);
  } else if constexpr (std::is_same_v<T, JSONObject> || std::is_same_v<T, JSONArray>) {
    return AnyJSON(value);
  } else {
    const nlohmann::json tree = value;
    return fromUntyped(tree);
  }
}

template <class T>
JSONObject JSONObject::from(const T& value) {
  AnyJSON json = AnyJSON::from(value);
  if (const JSONObject* object = json.objectIfPresent()) return *object;
  throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {},
                            "Expected to decode value to Dictionary<String, AnyJSON>.");
}

template <class T>
T JSONObject::decode() const {
  return AnyJSON(*this).decode<T>();
}

template <class T>
T JSONObject::decode(const JSONDecoder& decoder) const {
  return AnyJSON(*this).decode<T>(decoder);
}

template <class T>
std::vector<T> decodeElements(const JSONArray& array) {
  return AnyJSON(array).decode<std::vector<T>>();
}

template <class T>
std::vector<T> decodeElements(const JSONArray& array, const JSONDecoder& decoder) {
  return AnyJSON(array).decode<std::vector<T>>(decoder);
}

}  // namespace pelk::helpers
