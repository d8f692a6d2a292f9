/*
 * Splits a token into three dot-separated segments and Base64URL-decodes each one, reading the
 * first two as JSON objects; any failure gives nothing.
 */
#include "Sources/Helpers/JWT.h"

#include <exception>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/Base64URL.h"

namespace pelk::helpers {

namespace {

// The token's segments between "." with empty ones dropped; nothing unless exactly three.
std::optional<std::vector<std::string_view>> segments(std::string_view token) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs once past the last dot so that the final segment is taken; empty pieces from
  // leading, trailing or doubled dots are skipped, so a..b..c still gives three segments.
  while (start <= token.size()) {
    auto end = token.find('.', start);
    if (end == std::string_view::npos) end = token.size();
    if (end > start) {
      // A fourth non-empty piece ends the scan at once, because the token is already malformed.
      if (pieces.size() == 3) return std::nullopt;
      pieces.push_back(token.substr(start, end - start));
    }
    start = end + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  return pieces;
}

// A segment's JSON object, read with the library decoder (so with its nesting limit).
std::optional<nlohmann::json> object(std::string_view segment) {
  auto bytes = Base64URL::decode(segment);
  if (!bytes) return std::nullopt;
  // Decoding errors, including nesting deeper than the decoder allows, become nothing rather than
  // an exception.
  try {
    const AnyJSON value = AnyJSON::decoder().decodeValue(*bytes);
    if (value.kind() != AnyJSON::Case::object) return std::nullopt;
    return value.value();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<DecodedJWT> JWT::decode(std::string_view token) {
  auto pieces = segments(token);
  if (!pieces) return std::nullopt;
  auto header = object((*pieces)[0]);
  auto payload = object((*pieces)[1]);
  auto signature = Base64URL::decode((*pieces)[2]);
  if (!header || !payload || !signature) return std::nullopt;
  // Keeps the raw header and payload segment text alongside the decoded parts.
  return DecodedJWT{std::move(*header), std::move(*payload), std::move(*signature),
                    {std::string((*pieces)[0]), std::string((*pieces)[1])}};
}

std::optional<nlohmann::json> JWT::decodePayload(std::string_view token) {
  auto pieces = segments(token);
  if (!pieces) return std::nullopt;
  return object((*pieces)[1]);
}

}  // namespace pelk::helpers
