#include "Sources/HTTPTypes/JSONText.h"

#include "Platform/Core/DecodingError.h"

namespace pelk::http_types {

namespace {

// A scan of the text before parsing, rather than the parser's callback: that callback looks
// through the whole enclosing array each time an object ends, which makes a long list of fields
// quadratic. For well-formed JSON the count is exact; malformed text fails in the parser anyway.
bool nestsDeeperThanLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxJSONDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

nlohmann::json parseJSONText(std::string_view text) {
  if (nestsDeeperThanLimit(text)) {
    throw core::DecodingError::dataCorrupted({}, "The given data was nested deeper than 512 levels.");
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    throw core::DecodingError::dataCorrupted({}, "The given data was not valid JSON.");
  }
}

}  // namespace pelk::http_types
