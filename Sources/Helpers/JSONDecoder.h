#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"

namespace pelk::helpers {

// Reads JSON text, the library's way: numbers written as integers that fit 64 bits are
// integers, dates (helpers::Date) are read as ISO 8601.
//
// Outside data may nest at most `maximumDepth` arrays and objects: anything deeper is refused,
// so no later recursive walk of a decoded value can exhaust the stack.
//
// Errors: core::DecodingError for text that is not JSON, too deep, or not of the requested
// shape. Holds no state: one instance may be used from any number of threads.
class JSONDecoder {
 public:
  static constexpr std::size_t maximumDepth = 512;

  // A fresh decoder of the library's configuration.
  static JSONDecoder library() { return JSONDecoder(); }

  AnyJSON decodeValue(std::string_view text) const;

  // Anything nlohmann can deserialise (through its from_json); its type and missing-key errors
  // become core::DecodingError, and a core::DecodingError of a from_json passes unchanged.
  template <class T>
  T decode(std::string_view text) const {
    if constexpr (std::is_same_v<T, AnyJSON>) {
      return decodeValue(text);
    } else {
      const nlohmann::json tree = decodeValue(text).value();
      try {
        return tree.template get<T>();
      } catch (const nlohmann::json::exception& error) {
        throwDecodingError(error);
      }
    }
  }

 private:
  [[noreturn]] static void throwDecodingError(const nlohmann::json::exception& error);
};

template <class T>
T AnyJSON::decode() const {
  return decode<T>(decoder());
}

template <class T>
T AnyJSON::decode(const JSONDecoder& decoder) const {
  const std::string text = encodedText();
  return decoder.template decode<T>(text);
}

}  // namespace pelk::helpers
