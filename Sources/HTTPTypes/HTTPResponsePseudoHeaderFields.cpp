/*
 * Keeps the ":status" field and the reason phrase in storage shared between copies, which unique()
 * copies before any write while another copy still holds it. The constructor and setStatus check
 * the field first, so an invalid ":status" is fatal before any storage is made or copied. Decoding
 * accepts only a list holding one valid ":status" and leaves the phrase empty.
 */
#include "Sources/HTTPTypes/HTTPResponsePseudoHeaderFields.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/FatalError.h"
#include "Sources/HTTPTypes/JSONCoding.h"

namespace pelk::http_types {

const HTTPField::Name& HTTPResponsePseudoHeaderFields::statusName() {
  // Built once on the first call and shared by every caller.
  static const HTTPField::Name name = HTTPField::Name::unchecked(":status", ":status");
  return name;
}

bool HTTPResponsePseudoHeaderFields::isValidStatusValue(const HTTPField& field) {
  // Checked on the stored text: a non-ASCII value is in the re-read form, whose multi-byte
  // characters fail the digit test. "404" passes; "40", "4040" and "40a" fail.
  const std::string& value = field.rawValue().storage();
  return value.size() == 3 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

HTTPResponsePseudoHeaderFields::HTTPResponsePseudoHeaderFields(HTTPField status, std::string reasonPhrase) {
  if (status.name() != statusName() || !isValidStatusValue(status)) fatalError("invalid \":status\" field");
  storage_.reset(new Storage(std::move(status), std::move(reasonPhrase)));
}

HTTPResponsePseudoHeaderFields::Storage& HTTPResponsePseudoHeaderFields::unique() {
  // When another owner still holds the storage, this value takes a copy of its own and the others
  // keep the old one. Boost's counter starts a copied Storage at zero, so the new storage counts
  // only this value.
  if (storage_->use_count() != 1) storage_.reset(new Storage(*storage_));
  return *storage_;
}

void HTTPResponsePseudoHeaderFields::setStatus(HTTPField status) {
  if (status.name() != statusName() || !isValidStatusValue(status)) fatalError("invalid \":status\" field");
  unique().status = std::move(status);
}

void HTTPResponsePseudoHeaderFields::setReasonPhrase(std::string reasonPhrase) {
  unique().reasonPhrase = std::move(reasonPhrase);
}

}  // namespace pelk::http_types

pelk::http_types::HTTPResponsePseudoHeaderFields
nlohmann::adl_serializer<pelk::http_types::HTTPResponsePseudoHeaderFields>::from_json(const nlohmann::json& json) {
  namespace coding = pelk::http_types::json_coding;
  using pelk::core::DecodingError;
  using pelk::http_types::HTTPField;
  using Fields = pelk::http_types::HTTPResponsePseudoHeaderFields;
  coding::requireArray(json, {});
  std::optional<HTTPField> status;
  for (std::size_t i = 0; i < json.size(); ++i) {
    // An element that fails to decode names its index first in the coding path, such as "3".
    auto field = coding::prefixed({std::to_string(i)}, [&] { return json[i].get<HTTPField>(); });
    if (field.name() != Fields::statusName()) {
      throw DecodingError::dataCorrupted({}, "\"" + field.description() + "\" is not a pseudo header field");
    }
    if (status) throw DecodingError::dataCorrupted({}, "Multiple \":status\" pseudo header fields");
    status = std::move(field);
  }
  if (!status) throw DecodingError::dataCorrupted({}, "\":status\" pseudo header field is missing");
  // The value is checked only once the whole list is read, so a missing or repeated ":status" is
  // reported before a bad value.
  if (!Fields::isValidStatusValue(*status)) {
    throw DecodingError::dataCorrupted({}, "\"" + status->value() + "\" is not a valid status code");
  }
  return Fields(std::move(*status), "");
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPResponsePseudoHeaderFields>::to_json(
    Json& json, const pelk::http_types::HTTPResponsePseudoHeaderFields& fields) {
  json = Json::array({Json(fields.status())});
}

template void nlohmann::adl_serializer<pelk::http_types::HTTPResponsePseudoHeaderFields>::to_json(
    nlohmann::json&, const pelk::http_types::HTTPResponsePseudoHeaderFields&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPResponsePseudoHeaderFields>::to_json(
    nlohmann::ordered_json&, const pelk::http_types::HTTPResponsePseudoHeaderFields&);
