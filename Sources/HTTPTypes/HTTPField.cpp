/*
 * Builds HTTP fields whose values are cleaned on the way in, checks value octets, hashes fields
 * and codes them as JSON. The public constructors and setValue pass values through strict
 * legalisation, withLenientValue only blanks NUL, CR and LF, and unchecked stores the value as
 * given. Decoding rejects any value that fails the strict check or holds a character above 0xFF,
 * then builds through unchecked, so the decoded text is kept byte for byte. Encoding writes the
 * name and the stored value, and writes the indexing strategy only when it is not 0.
 */
#include "Sources/HTTPTypes/HTTPField.h"

#include <boost/container_hash/hash.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Core/DecodingError.h"
#include "Platform/Core/UTF8.h"
#include "Sources/HTTPTypes/JSONCoding.h"

namespace pelk::http_types {

namespace {

constexpr unsigned char space = 0x20;
constexpr unsigned char tab = 0x09;

bool isBlank(unsigned char c) { return c == space || c == tab; }

// Blanks, 0x21 to 0x7E and every byte from 0x80 up are allowed; other control bytes and 0x7F are
// not.
bool isAllowedInValue(unsigned char c) { return isBlank(c) || (c >= 0x21 && c <= 0x7E) || c >= 0x80; }

// Both rules work on the stored text's bytes. That text is UTF-8 in which every octet of 0x80
// and above stands as two bytes of 0x80 and above; the rules touch only ASCII bytes, so the
// octets they keep survive unchanged and the result is still UTF-8.
ISOLatin1String strictlyLegalised(ISOLatin1String value) {
  const std::string& stored = value.storage();
  if (HTTPField::isValidValue(stored)) return value;
  std::string bytes = stored;
  for (char& c : bytes) {
    // Each disallowed byte becomes a space, so a, byte 0x01, b turns into "a b"; spaces made this
    // way at either end are trimmed next.
    if (!isAllowedInValue(static_cast<unsigned char>(c))) c = static_cast<char>(space);
  }
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  while (begin < end && isBlank(static_cast<unsigned char>(bytes[begin]))) ++begin;
  while (end > begin && isBlank(static_cast<unsigned char>(bytes[end - 1]))) --end;
  return ISOLatin1String::fromStorage(core::repairedUTF8(std::string_view(bytes).substr(begin, end - begin)));
}

ISOLatin1String leniently(ISOLatin1String value) {
  const std::string& stored = value.storage();
  // The view is given length 3 so that the NUL is among the searched bytes; a value with none of
  // the three returns without copying.
  if (stored.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos) return value;
  std::string bytes = stored;
  for (char& c : bytes) {
    if (c == '\0' || c == '\r' || c == '\n') c = static_cast<char>(space);
  }
  return ISOLatin1String::fromStorage(core::repairedUTF8(bytes));
}

// Every character of a decoded text must name an octet.
bool holdsOnlyLatin1(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    // The loop has no step of its own and relies on nextScalar moving position past each scalar.
    if (core::nextScalar(text, position) > 0xFF) return false;
  }
  return true;
}

}  // namespace

HTTPField::HTTPField(Name name, std::string_view value)
    : HTTPField(std::move(name), strictlyLegalised(ISOLatin1String(value)), DynamicTableIndexingStrategy{}) {}

HTTPField::HTTPField(Name name, std::span<const std::uint8_t> value)
    : HTTPField(std::move(name), strictlyLegalised(ISOLatin1String(value)), DynamicTableIndexingStrategy{}) {}

HTTPField HTTPField::withLenientValue(Name name, std::string_view octets) {
  return HTTPField(std::move(name), leniently(ISOLatin1String(octets)), DynamicTableIndexingStrategy{});
}

HTTPField HTTPField::unchecked(Name name, ISOLatin1String rawValue, DynamicTableIndexingStrategy strategy) {
  return HTTPField(std::move(name), std::move(rawValue), strategy);
}

void HTTPField::setValue(std::string_view value) { rawValue_ = strictlyLegalised(ISOLatin1String(value)); }

bool HTTPField::isValidValue(std::string_view octets) noexcept {
  if (octets.empty()) return true;
  // Blanks may sit inside but not at either end: "a b" passes, " a" fails, and the empty value has
  // already passed.
  if (isBlank(static_cast<unsigned char>(octets.front())) || isBlank(static_cast<unsigned char>(octets.back()))) {
    return false;
  }
  for (const char c : octets) {
    if (!isAllowedInValue(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool HTTPField::isValidValue(std::span<const std::uint8_t> octets) noexcept {
  return isValidValue(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
}

// The raw name, not the canonical one, is printed.
std::string HTTPField::description() const { return name_.rawName() + ": " + value(); }

std::size_t HTTPField::hashValue() const noexcept {
  std::size_t seed = 0;
  // The canonical name is hashed, not the raw one; changing the order of the three combines
  // changes every hash.
  boost::hash_combine(seed, name_.canonicalName());
  boost::hash_combine(seed, indexingStrategy_.rawValue);
  boost::hash_combine(seed, rawValue_.storage());
  return seed;
}

}  // namespace pelk::http_types

pelk::http_types::HTTPField nlohmann::adl_serializer<pelk::http_types::HTTPField>::from_json(
    const nlohmann::json& json) {
  namespace coding = pelk::http_types::json_coding;
  using pelk::http_types::HTTPField;
  coding::requireObject(json, {});
  auto name = coding::prefixed({"name"}, [&] { return coding::member(json, "name", {}).get<HTTPField::Name>(); });
  const std::string value = coding::string(coding::member(json, "value", {}), {"value"});
  if (!HTTPField::isValidValue(value) || !pelk::http_types::holdsOnlyLatin1(value)) {
    throw pelk::core::DecodingError::dataCorrupted({"value"},
                                                   "HTTP field value \"" + value + "\" contains invalid characters");
  }
  HTTPField::DynamicTableIndexingStrategy strategy;
  // A missing or null strategy leaves the default 0.
  if (const auto found = json.find("indexingStrategy"); found != json.end() && !found->is_null()) {
    // Negative, fractional and over-255 numbers are reported as corrupted data; non-numbers are
    // handed to typeMismatch first.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() > 0xFF) {
      if (!found->is_number()) coding::typeMismatch("UInt8", *found, {"indexingStrategy"});
      throw pelk::core::DecodingError::dataCorrupted(
          {"indexingStrategy"}, "Parsed JSON number <" + found->dump() + "> does not fit in UInt8.");
    }
    const auto raw = found->get<std::uint64_t>();
    // In-range values above 3, such as 7, decode silently to the default 0 instead of failing.
    if (raw <= HTTPField::DynamicTableIndexingStrategy::maxDecodedRawValue) {
      strategy.rawValue = static_cast<std::uint8_t>(raw);
    }
  }
  return HTTPField::unchecked(std::move(name), pelk::http_types::ISOLatin1String::fromStorage(value), strategy);
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPField>::to_json(Json& json,
                                                                    const pelk::http_types::HTTPField& field) {
  json = Json::object();
  json["name"] = field.name();
  json["value"] = field.rawValue().storage();
  // A 0 strategy is left out, and decoding a missing one gives 0 back.
  if (field.indexingStrategy().rawValue != 0) json["indexingStrategy"] = field.indexingStrategy().rawValue;
}

// Explicit instantiations make the template defined in this file usable with nlohmann::json and
// nlohmann::ordered_json.
template void nlohmann::adl_serializer<pelk::http_types::HTTPField>::to_json(nlohmann::json&,
                                                                             const pelk::http_types::HTTPField&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPField>::to_json(nlohmann::ordered_json&,
                                                                             const pelk::http_types::HTTPField&);
