#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/DecodingError.h"

// Small readers shared by this library's decoders: each failure is a core::DecodingError with
// the coding path of the value that failed, never one of nlohmann's own exceptions.
namespace pelk::http_types::json_coding {

using CodingPath = std::vector<std::string>;

inline std::string typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "a null value";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "a dictionary";
    default:
      return "a number";
  }
}

[[noreturn]] inline void typeMismatch(const char* expected, const nlohmann::json& found, CodingPath path) {
  throw core::DecodingError(
      core::DecodingError::Kind::typeMismatch, std::move(path),
      std::string("Expected to decode ") + expected + " but found " + typeName(found) + " instead.");
}

inline void requireObject(const nlohmann::json& value, const CodingPath& path) {
  if (!value.is_object()) typeMismatch("Dictionary<String, Any>", value, path);
}

inline void requireArray(const nlohmann::json& value, const CodingPath& path) {
  if (!value.is_array()) typeMismatch("Array<Any>", value, path);
}

// The member `key` of an object; keyNotFound when it is absent or null.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key, const CodingPath& path) {
  requireObject(object, path);
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    throw core::DecodingError(core::DecodingError::Kind::keyNotFound, path,
                              std::string("No value associated with key \"") + key + "\".");
  }
  return *found;
}

inline std::string string(const nlohmann::json& value, const CodingPath& path) {
  if (!value.is_string()) typeMismatch("String", value, path);
  return value.get<std::string>();
}

// Runs `read`, putting `prefix` in front of the coding path of a decoding error it throws, so
// an error deep inside a request names the whole way down to the failing value.
template <class Read>
auto prefixed(const CodingPath& prefix, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const core::DecodingError& error) {
    CodingPath path = prefix;
    path.insert(path.end(), error.codingPath().begin(), error.codingPath().end());
    throw core::DecodingError(error.kind(), std::move(path), error.debugDescription());
  }
}

}  // namespace pelk::http_types::json_coding
