/*
 * Holds a request's pseudo-header fields in one Storage that copies share; a writer gets its own
 * copy through unique only when the Storage is shared. The constructor and every setter first
 * check that a field sits under its own pseudo name, and for ":method" that the value is a valid
 * method, calling fatalError otherwise. JSON coding writes the fields as an array with the method
 * first. It reads an array back in any order and turns the same problems into DecodingError before
 * the constructor sees them.
 */
#include "Sources/HTTPTypes/HTTPRequestPseudoHeaderFields.h"

#include <array>
#include <boost/container_hash/hash.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/FatalError.h"
#include "Sources/HTTPTypes/HTTPRequestMethod.h"
#include "Sources/HTTPTypes/JSONCoding.h"

namespace pelk::http_types {

namespace {

// Each name accessor keeps one static Name, built through Name::unchecked on its first call with
// the same text for both arguments.
#define PELK_PSEUDO_NAME(function, text)                                        \
  const HTTPField::Name& HTTPRequestPseudoHeaderFields::function() {            \
    static const HTTPField::Name name = HTTPField::Name::unchecked(text, text); \
    return name;                                                                \
  }

// Reads the value as raw bytes and asks HTTPRequestMethod::make, so the rule is the same as
// Method::make: "PATCH" passes and an empty value fails.
bool isValidMethodValue(const HTTPField& field) {
  return field.withUnsafeBytesOfValue([](std::span<const std::uint8_t> octets) {
    return HTTPRequestMethod::make(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()))
        .has_value();
  });
}

// An absent field passes; only a present field under the wrong name is fatal.
void requireName(const std::optional<HTTPField>& field, const HTTPField::Name& name) {
  if (field && field->name() != name) fatalError("pseudo header field written under another name");
}

void hashOptional(std::size_t& seed, const std::optional<HTTPField>& field) {
  // Presence is hashed before the field itself, so an absent field still changes the seed.
  boost::hash_combine(seed, field.has_value());
  if (field) boost::hash_combine(seed, field->hashValue());
}

}  // namespace

PELK_PSEUDO_NAME(methodName, ":method")
PELK_PSEUDO_NAME(schemeName, ":scheme")
PELK_PSEUDO_NAME(authorityName, ":authority")
PELK_PSEUDO_NAME(pathName, ":path")
PELK_PSEUDO_NAME(protocolName, ":protocol")
#undef PELK_PSEUDO_NAME

HTTPRequestPseudoHeaderFields::HTTPRequestPseudoHeaderFields(HTTPField method, std::optional<HTTPField> scheme,
                                                             std::optional<HTTPField> authority,
                                                             std::optional<HTTPField> path,
                                                             std::optional<HTTPField> extendedConnectProtocol) {
  // Checked before any storage is built, so a bad method never lands in a value.
  if (method.name() != methodName() || !isValidMethodValue(method)) fatalError("invalid \":method\" field");
  requireName(scheme, schemeName());
  requireName(authority, authorityName());
  requireName(path, pathName());
  requireName(extendedConnectProtocol, protocolName());
  storage_.reset(new Storage(std::move(method), std::move(scheme), std::move(authority), std::move(path),
                             std::move(extendedConnectProtocol)));
}

HTTPRequestPseudoHeaderFields::Storage& HTTPRequestPseudoHeaderFields::unique() {
  // When other copies hold the same storage, this one gets its own copy first, so a write never
  // shows through those copies.
  if (storage_->use_count() != 1) storage_.reset(new Storage(*storage_));
  return *storage_;
}

void HTTPRequestPseudoHeaderFields::setMethod(HTTPField method) {
  if (method.name() != methodName() || !isValidMethodValue(method)) fatalError("invalid \":method\" field");
  // The check comes before unique, so a rejected field neither writes nor triggers a copy.
  unique().method = std::move(method);
}

void HTTPRequestPseudoHeaderFields::setScheme(std::optional<HTTPField> scheme) {
  requireName(scheme, schemeName());
  unique().scheme = std::move(scheme);
}

void HTTPRequestPseudoHeaderFields::setAuthority(std::optional<HTTPField> authority) {
  requireName(authority, authorityName());
  unique().authority = std::move(authority);
}

void HTTPRequestPseudoHeaderFields::setPath(std::optional<HTTPField> path) {
  requireName(path, pathName());
  unique().path = std::move(path);
}

void HTTPRequestPseudoHeaderFields::setExtendedConnectProtocol(std::optional<HTTPField> extendedConnectProtocol) {
  requireName(extendedConnectProtocol, protocolName());
  unique().extendedConnectProtocol = std::move(extendedConnectProtocol);
}

bool HTTPRequestPseudoHeaderFields::operator==(const HTTPRequestPseudoHeaderFields& other) const {
  // Copies that share storage are equal without comparing their fields.
  if (storage_ == other.storage_) return true;
  const Storage& a = *storage_;
  const Storage& b = *other.storage_;
  return a.method == b.method && a.scheme == b.scheme && a.authority == b.authority && a.path == b.path &&
         a.extendedConnectProtocol == b.extendedConnectProtocol;
}

std::size_t HTTPRequestPseudoHeaderFields::hashValue() const noexcept {
  std::size_t seed = storage_->method.hashValue();
  hashOptional(seed, storage_->scheme);
  hashOptional(seed, storage_->authority);
  hashOptional(seed, storage_->path);
  hashOptional(seed, storage_->extendedConnectProtocol);
  return seed;
}

}  // namespace pelk::http_types

pelk::http_types::HTTPRequestPseudoHeaderFields
nlohmann::adl_serializer<pelk::http_types::HTTPRequestPseudoHeaderFields>::from_json(const nlohmann::json& json) {
  namespace coding = pelk::http_types::json_coding;
  using pelk::core::DecodingError;
  using pelk::http_types::HTTPField;
  using Fields = pelk::http_types::HTTPRequestPseudoHeaderFields;
  // Anything but a JSON array fails here.
  coding::requireArray(json, {});
  std::optional<HTTPField> method;
  std::optional<HTTPField> scheme;
  std::optional<HTTPField> authority;
  std::optional<HTTPField> path;
  std::optional<HTTPField> protocol;
  const std::array<std::pair<const HTTPField::Name*, std::optional<HTTPField>*>, 5> slots{{
      {&Fields::methodName(), &method},
      {&Fields::schemeName(), &scheme},
      {&Fields::authorityName(), &authority},
      {&Fields::pathName(), &path},
      {&Fields::protocolName(), &protocol},
  }};
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Each element is decoded with its index as the prefix.
    auto field = coding::prefixed({std::to_string(i)}, [&] { return json[i].get<HTTPField>(); });
    bool placed = false;
    for (const auto& [name, slot] : slots) {
      // Matches by full name, so the order of elements in the array does not matter.
      if (field.name() != *name) continue;
      if (slot->has_value()) {
        // A pseudo name seen twice is refused even when both values are equal.
        throw DecodingError::dataCorrupted({}, "Multiple \"" + name->rawName() + "\" pseudo header fields");
      }
      *slot = std::move(field);
      placed = true;
      break;
    }
    if (!placed) {
      // Any name outside the five request pseudo names is refused, ":status" included.
      throw DecodingError::dataCorrupted({}, "\"" + field.description() + "\" is not a pseudo header field");
    }
  }
  // Checked here rather than left to the constructor, so bad input yields a DecodingError instead
  // of fatalError.
  if (!method) throw DecodingError::dataCorrupted({}, "\":method\" pseudo header field is missing");
  if (!pelk::http_types::isValidMethodValue(*method)) {
    throw DecodingError::dataCorrupted({}, "\"" + method->value() + "\" is not a valid method");
  }
  return Fields(std::move(*method), std::move(scheme), std::move(authority), std::move(path), std::move(protocol));
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPRequestPseudoHeaderFields>::to_json(
    Json& json, const pelk::http_types::HTTPRequestPseudoHeaderFields& fields) {
  // Replaces whatever json held with a fresh array.
  json = Json::array();
  json.push_back(fields.method());
  // Absent fields are left out rather than written as null, and from_json reads that same shape
  // back.
  for (const auto* field : {&fields.scheme(), &fields.authority(), &fields.path(), &fields.extendedConnectProtocol()}) {
    if (*field) json.push_back(**field);
  }
}

// to_json is a template defined in this file, so only these two Json types are available to other
// files.
template void nlohmann::adl_serializer<pelk::http_types::HTTPRequestPseudoHeaderFields>::to_json(
    nlohmann::json&, const pelk::http_types::HTTPRequestPseudoHeaderFields&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPRequestPseudoHeaderFields>::to_json(
    nlohmann::ordered_json&, const pelk::http_types::HTTPRequestPseudoHeaderFields&);
