#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "Sources/Helpers/DecodedJWT.h"

namespace pelk::helpers {

// Reads JSON Web Tokens without verifying them. Malformed input of any kind (not three
// non-empty segments, a segment that is not Base64URL, a header or payload that is not a JSON
// object or nests deeper than the decoder allows) gives nothing; nothing throws.
// Pure functions: safe from any thread.
class JWT {
 public:
  static std::optional<DecodedJWT> decode(std::string_view token);

  // Only the payload: the header and signature segments must be present but are not read.
  static std::optional<nlohmann::json> decodePayload(std::string_view token);
};

}  // namespace pelk::helpers
