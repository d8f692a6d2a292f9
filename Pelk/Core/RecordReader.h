#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Core/RecordDecodingError.h"

namespace pelk {

// Reads the fields of one organisation record from a JSON object, by the rules of the API's
// decoder: a field named in camel case ("displayName") is found under any key that turns into
// that name when snake case is converted ("display_name"), including the name itself; the exact
// snake-case key wins when both spellings are present. Missing and null are the same for an
// optional field; for a required one, and for a value of another type in any field, decoding
// throws RecordDecodingError with the path of the offending key.
//
// Thread-safety: a value used by one thread at a time; it refers to the object it reads.
class RecordReader {
 public:
  // Throws RecordDecodingError when `json` is not an object.
  explicit RecordReader(const nlohmann::json& json);

  template <class T>
  T required(std::string_view field) const {
    const nlohmann::json* value = find(field);
    if (!value) fail(field, "key not found");
    if (value->is_null()) fail(field, "value is null");
    return decodeField<T>(field, *value);
  }

  template <class T>
  std::optional<T> optional(std::string_view field) const {
    const nlohmann::json* value = find(field);
    if (!value || value->is_null()) return std::nullopt;
    return decodeField<T>(field, *value);
  }

  // The camel-case name a wire key stands for: "display_name" gives "displayName"; keys
  // without inner underscores stay as they are; leading and trailing underscores are kept.
  static std::string convertFromSnakeCase(std::string_view key);

 private:
  const nlohmann::json* find(std::string_view field) const;
  [[noreturn]] static void fail(std::string_view path, std::string_view problem);

  template <class T>
  static T decodeField(std::string_view field, const nlohmann::json& value) {
    try {
      return decode(value, static_cast<T*>(nullptr));
    } catch (const RecordDecodingError& error) {
      // Nested failures name their own key; prefix ours so the message shows the whole path.
      rethrowWithin(field, error);
    }
  }
  [[noreturn]] static void rethrowWithin(std::string_view field, const RecordDecodingError& error);

  static std::string decode(const nlohmann::json& value, std::string*);
  static bool decode(const nlohmann::json& value, bool*);
  static std::int64_t decode(const nlohmann::json& value, std::int64_t*);

  template <class Record>
  static Record decode(const nlohmann::json& value, Record*) {
    Record record;
    from_json(value, record);
    return record;
  }

  template <class T>
  static std::vector<T> decode(const nlohmann::json& value, std::vector<T>*) {
    if (!value.is_array()) fail("", expected("an array", value));
    std::vector<T> result;
    result.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
      result.push_back(decodeField<T>("[" + std::to_string(index) + "]", value[index]));
    }
    return result;
  }

  template <class T>
  static std::map<std::string, T> decode(const nlohmann::json& value, std::map<std::string, T>*) {
    if (!value.is_object()) fail("", expected("an object", value));
    std::map<std::string, T> result;
    for (const auto& [key, element] : value.items()) {
      result.emplace(key, decodeField<T>(key, element));
    }
    return result;
  }

  static std::string expected(std::string_view what, const nlohmann::json& found);

  const nlohmann::json& object_;
};

}  // namespace pelk
