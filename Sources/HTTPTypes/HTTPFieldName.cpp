/*
 * Builds HTTP field names from checked text and codes them as JSON. Each name keeps two spellings:
 * the text as given, and a canonical one that is ASCII-lowercased for ordinary names and left as
 * it is for pseudo names, which must already be lower case. The well-known names are
 * function-local statics built on first use. The JSON decoder applies its own checks before
 * building a name, so a decoded name is either an ordinary token or a lower-case pseudo name.
 */
#include "Sources/HTTPTypes/HTTPFieldName.h"

#include <nlohmann/json.hpp>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/JSONCoding.h"
#include "Sources/HTTPTypes/TokenCharacter.h"

namespace pelk::http_types {

namespace {

// Only A to Z change; every other byte, including those of 0x80 and above, stays, so
// "Content-Type" gives "content-type".
std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

HTTPFieldName HTTPFieldName::unchecked(std::string rawName, std::string canonicalName) {
  return HTTPFieldName(std::move(rawName), std::move(canonicalName));
}

std::optional<HTTPFieldName> HTTPFieldName::make(std::string_view name) {
  if (!isToken(name)) return std::nullopt;
  return HTTPFieldName(std::string(name), asciiLowercased(name));
}

std::optional<HTTPFieldName> HTTPFieldName::parsed(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A leading colon is skipped, so ":path" checks "path"; ":" alone leaves an empty rest and
  // passes. Raw and canonical can be the same text because upper case is refused.
  const std::string_view rest = name.front() == ':' ? name.substr(1) : name;
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    if (!isTokenCharacter(byte) || (byte >= 'A' && byte <= 'Z')) return std::nullopt;
  }
  return HTTPFieldName(std::string(name), std::string(name));
}

// Each well-known name is a function-local static, built once on its first call; C++ makes that
// first build thread-safe.
#define PELK_DEFINE_FIELD_NAME(identifier, spelling)                      \
  const HTTPFieldName& HTTPFieldName::identifier() {                      \
    static const HTTPFieldName name(spelling, asciiLowercased(spelling)); \
    return name;                                                          \
  }
PELK_WELL_KNOWN_FIELD_NAMES(PELK_DEFINE_FIELD_NAME)
#undef PELK_DEFINE_FIELD_NAME

}  // namespace pelk::http_types

pelk::http_types::HTTPFieldName nlohmann::adl_serializer<pelk::http_types::HTTPFieldName>::from_json(
    const nlohmann::json& json) {
  using pelk::http_types::HTTPFieldName;
  using pelk::http_types::isTokenCharacter;
  const std::string name = pelk::http_types::json_coding::string(json, {});
  // An empty text also takes this branch and goes to make, so it is reported as holding invalid
  // characters.
  if (name.empty() || name.front() != ':') {
    if (auto regular = HTTPFieldName::make(name)) return *regular;
    throw pelk::core::DecodingError::dataCorrupted({}, "HTTP field name \"" + name + "\" contains invalid characters");
  }
  // Unlike parsed, a lone ":" is refused here: at least one lower-case token character must follow
  // the colon.
  bool valid = name.size() > 1;
  for (std::size_t i = 1; valid && i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    valid = isTokenCharacter(byte) && !(byte >= 'A' && byte <= 'Z');
  }
  if (!valid) {
    throw pelk::core::DecodingError::dataCorrupted(
        {}, "HTTP pseudo field name \"" + name + "\" contains invalid characters");
  }
  return HTTPFieldName::unchecked(name, name);
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPFieldName>::to_json(Json& json,
                                                                        const pelk::http_types::HTTPFieldName& name) {
  json = name.rawName();
}

// The template is defined in this file, so both JSON types it serves are instantiated here.
template void nlohmann::adl_serializer<pelk::http_types::HTTPFieldName>::to_json(
    nlohmann::json&, const pelk::http_types::HTTPFieldName&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPFieldName>::to_json(
    nlohmann::ordered_json&, const pelk::http_types::HTTPFieldName&);
