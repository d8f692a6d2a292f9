#pragma once

#include <string>

#include "Sources/Helpers/AnyJSON.h"

namespace pelk::helpers {

// Writes values as compact JSON text: object members in key order, text escaped as JSON
// requires, dates (helpers::Date) as ISO 8601 in UTC with milliseconds.
//
// Throws core::EncodingError for a NaN or infinite number (no JSON text can hold one; writing
// null would silently change the value) and for text that is not valid UTF-8.
//
// Holds no state: one instance may be used from any number of threads.
class JSONEncoder {
 public:
  // A fresh encoder of the library's configuration.
  static JSONEncoder library() { return JSONEncoder(); }

  std::string encode(const AnyJSON& value) const;

  // Anything nlohmann can serialise (through its to_json).
  template <class T>
  std::string encode(const T& value) const {
    return encode(AnyJSON::from(value));
  }
};

}  // namespace pelk::helpers
