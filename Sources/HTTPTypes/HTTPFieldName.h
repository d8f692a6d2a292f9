#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Sources/HTTPTypes/WellKnownFieldNames.def"

namespace pelk::http_types {

// An HTTP field name, kept as it was given (`rawName`) and in the lower-case spelling that
// compares, hashes and looks up (`canonicalName`). A pseudo-header name (":path") is its own
// canonical spelling. Reached as HTTPField::Name.
//
// Thread-safety: a plain value; copies may be used from any thread.
class HTTPFieldName {
 public:
  // Nothing when `name` is empty or holds a byte that is not a token character (so a name
  // beginning with ":" gives nothing).
  static std::optional<HTTPFieldName> make(std::string_view name);
  // A name as a header decoder delivers it: lower-case token characters after an optional
  // leading ":" (":" alone passes). Nothing otherwise.
  static std::optional<HTTPFieldName> parsed(std::string_view name);

  const std::string& rawName() const noexcept { return rawName_; }
  const std::string& canonicalName() const noexcept { return canonicalName_; }
  bool isPseudo() const noexcept { return !rawName_.empty() && rawName_.front() == ':'; }

  const std::string& description() const noexcept { return rawName_; }

  bool operator==(const HTTPFieldName& other) const noexcept { return canonicalName_ == other.canonicalName_; }
  std::size_t hashValue() const noexcept { return std::hash<std::string>{}(canonicalName_); }

#define PELK_DECLARE_FIELD_NAME(identifier, spelling) static const HTTPFieldName& identifier();
  PELK_WELL_KNOWN_FIELD_NAMES(PELK_DECLARE_FIELD_NAME)
#undef PELK_DECLARE_FIELD_NAME

  // Without any check: the well-known constants, and the decoder once it has checked.
  static HTTPFieldName unchecked(std::string rawName, std::string canonicalName);

 private:
  HTTPFieldName(std::string rawName, std::string canonicalName)
      : rawName_(std::move(rawName)), canonicalName_(std::move(canonicalName)) {}

  std::string rawName_;
  std::string canonicalName_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPFieldName> {
  std::size_t operator()(const pelk::http_types::HTTPFieldName& name) const noexcept { return name.hashValue(); }
};

// Coded as one text, `rawName`. Decoding refuses a name that is not a token, and a pseudo name
// that is not lower case or has nothing after its colon.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPFieldName> {
  static pelk::http_types::HTTPFieldName from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPFieldName& name);
};
