/*
 * Turns a header decoder's flat field list into a request, a response or trailer fields. Each
 * public entry point builds a fresh HTTPParsedFields and passes every field through add. add files
 * pseudo-header values into their optional slots and appends ordinary fields to fields. One make
 * function then checks which pseudo-headers may appear together and builds the result. Any broken
 * rule throws HTTPParsingError through fail, so the caller gets either a finished value or an
 * exception, and the working value is dropped.
 */
#include "Sources/HTTPTypes/HTTPParsedFields.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "Sources/HTTPTypes/TokenCharacter.h"

namespace pelk::http_types {

namespace {

using Case = HTTPParsingError::Case;

// Marked noreturn so a caller can end a branch with it and write no return after it.
[[noreturn]] void fail(Case value) { throw HTTPParsingError(value); }

// Builds through HTTPField::unchecked from one of the fixed pseudo names and the raw value that
// add stored.
HTTPField fieldOf(const HTTPField::Name& name, const ISOLatin1String& value) {
  return HTTPField::unchecked(name, value);
}

// An absent pseudo value becomes an absent field, not an empty one.
std::optional<HTTPField> optionalField(const HTTPField::Name& name, const std::optional<ISOLatin1String>& value) {
  if (!value) return std::nullopt;
  return fieldOf(name, *value);
}

// Result is deduced from the member pointer, so one helper serves makeRequest, makeResponse and
// makeTrailerFields. An exception from add or the make function leaves with parsed discarded.
template <class Result>
Result parse(std::span<const HTTPField> fields, Result (HTTPParsedFields::*make)() const) {
  HTTPParsedFields parsed;
  for (const auto& field : fields) parsed.add(field);
  return (parsed.*make)();
}

}  // namespace

// Supplies the text the HTTPParsingError constructor passes on as what().
const char* HTTPParsingError::name(Case value) noexcept {
  switch (value) {
    case Case::invalidName:
      return "invalidName";
    case Case::invalidPseudoName:
      return "invalidPseudoName";
    case Case::invalidPseudoValue:
      return "invalidPseudoValue";
    case Case::multiplePseudo:
      return "multiplePseudo";
    case Case::pseudoNotFirst:
      return "pseudoNotFirst";
    case Case::requestWithoutMethod:
      return "requestWithoutMethod";
    case Case::invalidMethod:
      return "invalidMethod";
    case Case::requestWithResponsePseudo:
      return "requestWithResponsePseudo";
    case Case::responseWithoutStatus:
      return "responseWithoutStatus";
    case Case::invalidStatus:
      return "invalidStatus";
    case Case::responseWithRequestPseudo:
      return "responseWithRequestPseudo";
    case Case::trailerFieldsWithPseudo:
      return "trailerFieldsWithPseudo";
    case Case::multipleContentLength:
      return "multipleContentLength";
    case Case::multipleContentDisposition:
      return "multipleContentDisposition";
    case Case::multipleLocation:
      return "multipleLocation";
  }
  // Reached only for a value outside the listed enumerators, such as one made by a cast.
  return "unknown";
}

void HTTPParsedFields::add(const HTTPField& field) {
  // Ordinary fields are appended in arrival order, duplicates included.
  if (!field.name().isPseudo()) {
    fields.append(field);
    return;
  }
  // A pseudo field after any ordinary field breaks the pseudo-first order; for example,
  // [":method", "accept", ":path"] fails on ":path".
  if (!fields.empty()) fail(Case::pseudoNotFirst);
  // Maps each known pseudo name to the member that holds its raw value. ":status" sits in the same
  // table, so whether a name suits a request or a response is decided later by the make functions.
  const std::array<std::pair<std::string_view, std::optional<ISOLatin1String>*>, 6> slots{{
      {":method", &method},
      {":scheme", &scheme},
      {":authority", &authority},
      {":path", &path},
      {":protocol", &extendedConnectProtocol},
      {":status", &status},
  }};
  for (const auto& [name, slot] : slots) {
    if (field.name().canonicalName() != name) continue;
    // The same pseudo name twice fails even when both values are equal.
    if (slot->has_value()) fail(Case::multiplePseudo);
    *slot = field.rawValue();
    return;
  }
  // Reached only when the name matched none of the six entries.
  fail(Case::invalidPseudoName);
}

void HTTPParsedFields::checkRepeatedFields() const {
  const std::array<std::pair<const HTTPField::Name*, Case>, 3> checked{{
      {&HTTPField::Name::contentLength(), Case::multipleContentLength},
      {&HTTPField::Name::contentDisposition(), Case::multipleContentDisposition},
      {&HTTPField::Name::location(), Case::multipleLocation},
  }};
  for (const auto& [name, error] : checked) {
    // A name absent from the fields gives no values, so any_of returns false and front is never
    // read.
    const auto values = fields.values(*name);
    // Repeats that all equal the first value pass: "content-length: 5" twice is accepted, while
    // "5" then "6" fails.
    if (std::any_of(values.begin(), values.end(), [&](const std::string& value) { return value != values.front(); })) {
      fail(error);
    }
  }
}

HTTPRequest HTTPParsedFields::makeRequest() const {
  // The order of these checks decides which error a caller sees when several rules break: a
  // missing method is reported before a ":status".
  if (!method) fail(Case::requestWithoutMethod);
  // The method must be a non-empty token; a value such as "GE T" fails here.
  if (!isToken(method->storage())) fail(Case::invalidMethod);
  if (status) fail(Case::requestWithResponsePseudo);
  checkRepeatedFields();
  using Pseudo = HTTPRequest::PseudoHeaderFields;
  // Only ":method" is required; scheme, authority, path and protocol pass through as present or
  // absent.
  return HTTPRequest(Pseudo(fieldOf(Pseudo::methodName(), *method), optionalField(Pseudo::schemeName(), scheme),
                            optionalField(Pseudo::authorityName(), authority), optionalField(Pseudo::pathName(), path),
                            optionalField(Pseudo::protocolName(), extendedConnectProtocol)),
                     fields);
}

HTTPResponse HTTPParsedFields::makeResponse() const {
  if (!status) fail(Case::responseWithoutStatus);
  // Any request pseudo-header, even ":protocol" alone, rules out a response.
  if (method || scheme || authority || path || extendedConnectProtocol) fail(Case::responseWithRequestPseudo);
  const std::string& digits = status->storage();
  // Exactly three ASCII digits: "20" and "2a0" fail, while "200" passes.
  if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fail(Case::invalidStatus);
  }
  checkRepeatedFields();
  // Worked: "404" gives 4*100 + 0*10 + 4 = 404.
  const int code = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  return HTTPResponse(HTTPResponse::Status(code), fields);
}

HTTPFields HTTPParsedFields::makeTrailerFields() const {
  // Trailers may carry no pseudo-header of either kind.
  if (method || scheme || authority || path || extendedConnectProtocol || status) fail(Case::trailerFieldsWithPseudo);
  checkRepeatedFields();
  return fields;
}

HTTPRequest HTTPRequest::fromParsedFields(std::span<const HTTPField> fields) {
  return parse(fields, &HTTPParsedFields::makeRequest);
}

HTTPResponse HTTPResponse::fromParsedFields(std::span<const HTTPField> fields) {
  return parse(fields, &HTTPParsedFields::makeResponse);
}

HTTPFields HTTPFields::fromParsedTrailers(std::span<const HTTPField> fields) {
  return parse(fields, &HTTPParsedFields::makeTrailerFields);
}

}  // namespace pelk::http_types
