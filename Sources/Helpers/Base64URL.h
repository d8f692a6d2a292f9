#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk::helpers {

// Base64 with the URL and file-name safe alphabet and no padding, as JSON Web Tokens use it.
// Bytes are held in std::string. Pure functions: safe from any thread.
class Base64URL {
 public:
  static std::string encode(std::string_view bytes);

  // Padding is added as the length asks, and characters outside the alphabet are skipped;
  // nothing when the rest is not Base64 (a lone trailing character, padding inside the text).
  static std::optional<std::string> decode(std::string_view text);
};

}  // namespace pelk::helpers
