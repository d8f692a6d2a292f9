#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pelk::http_types {

// The entry for JSON text from outside: nesting beyond 512 levels is refused before parsing, so no
// later walk over the value (copy, compare, print, decode) can run out of stack. Malformed text
// and nesting beyond the limit fail with core::DecodingError (dataCorrupted).
constexpr int maxJSONDepth = 512;

nlohmann::json parseJSONText(std::string_view text);

// Decodes a value of this library (HTTPField, HTTPFields, HTTPRequest, ...) from JSON text;
// failures are core::DecodingError with the type's fixed texts.
template <class T>
T decodeJSONText(std::string_view text) {
  return parseJSONText(text).template get<T>();
}

// Keys come out in the order each type writes them.
template <class T>
std::string encodeJSONText(const T& value) {
  return nlohmann::ordered_json(value).dump();
}

}  // namespace pelk::http_types
