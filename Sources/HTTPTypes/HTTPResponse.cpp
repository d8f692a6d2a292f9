/*
 * Builds and reads the response head: the status lives as a ":status" field of three digits beside
 * the phrase, turned into a Status on each read and back on each write. Decoding takes the
 * pseudo-header fields, the separately coded phrase and the header fields in that order, and
 * encoding writes the same three keys.
 */
#include "Sources/HTTPTypes/HTTPResponse.h"

#include <boost/container_hash/hash.hpp>
#include <nlohmann/json.hpp>

#include "Sources/HTTPTypes/JSONCoding.h"

namespace pelk::http_types {

// Hundreds, tens and units digits: 404 gives "404" and 7 gives "007"; the Status constructor keeps
// codes within 0 to 999, so three digits always suffice.
std::string HTTPResponse::threeDigits(int code) {
  return {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
          static_cast<char>('0' + code % 10)};
}

// The phrase comes from a Status, whose constructor has already made it legal.
HTTPResponse::HTTPResponse(const Status& status, HTTPFields headerFields)
    : pseudoHeaderFields_(HTTPField(PseudoHeaderFields::statusName(), threeDigits(status.code())),
                          status.reasonPhrase()),
      headerFields_(std::move(headerFields)) {}

HTTPResponse::HTTPResponse(PseudoHeaderFields pseudoHeaderFields, HTTPFields headerFields)
    : pseudoHeaderFields_(std::move(pseudoHeaderFields)), headerFields_(std::move(headerFields)) {}

HTTPResponse::Status HTTPResponse::status() const {
  const std::string& digits = pseudoHeaderFields_.status().rawValue().storage();
  // The pseudo-header fields hold exactly three ASCII digits, so the indexing stays in range:
  // "404" gives 4*100 + 0*10 + 4 = 404.
  const int code = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  return Status(code, pseudoHeaderFields_.reasonPhrase());
}

void HTTPResponse::setStatus(const Status& status) {
  // Copying the current field and changing only its value keeps everything else the field carries;
  // the write then passes the ":status" check.
  HTTPField field = pseudoHeaderFields_.status();
  field.setValue(threeDigits(status.code()));
  pseudoHeaderFields_.setStatus(std::move(field));
  pseudoHeaderFields_.setReasonPhrase(status.reasonPhrase());
}

std::string HTTPResponse::description() const { return status().description(); }

std::size_t HTTPResponse::hashValue() const {
  // The phrase is left out, matching operator==.
  std::size_t seed = pseudoHeaderFields_.hashValue();
  boost::hash_combine(seed, headerFields_.hashValue());
  return seed;
}

}  // namespace pelk::http_types

pelk::http_types::HTTPResponse nlohmann::adl_serializer<pelk::http_types::HTTPResponse>::from_json(
    const nlohmann::json& json) {
  namespace coding = pelk::http_types::json_coding;
  using pelk::http_types::HTTPResponse;
  // Errors inside the pseudo-header fields get "pseudoHeaderFields" in front of their path; those
  // fields decode with an empty phrase, filled in below.
  auto pseudo = coding::prefixed({"pseudoHeaderFields"}, [&] {
    return coding::member(json, "pseudoHeaderFields", {}).get<HTTPResponse::PseudoHeaderFields>();
  });
  std::string phrase = coding::string(coding::member(json, "reasonPhrase", {}), {"reasonPhrase"});
  // A decoded phrase is refused here, not legalised as the Status constructor would.
  if (!HTTPResponse::Status::isAcceptableReasonPhrase(phrase)) {
    throw HTTPResponse::DecodingError(HTTPResponse::DecodingError::Case::invalidReasonPhrase);
  }
  pseudo.setReasonPhrase(std::move(phrase));
  auto fields = coding::prefixed(
      {"headerFields"}, [&] { return coding::member(json, "headerFields", {}).get<pelk::http_types::HTTPFields>(); });
  return HTTPResponse(std::move(pseudo), std::move(fields));
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPResponse>::to_json(Json& json,
                                                                       const pelk::http_types::HTTPResponse& response) {
  json = Json::object();
  json["pseudoHeaderFields"] = response.pseudoHeaderFields();
  json["reasonPhrase"] = response.pseudoHeaderFields().reasonPhrase();
  json["headerFields"] = response.headerFields();
}

// The template is defined in this file, so both JSON types are instantiated here for other files
// to link against.
template void nlohmann::adl_serializer<pelk::http_types::HTTPResponse>::to_json(nlohmann::json&,
                                                                                const pelk::http_types::HTTPResponse&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPResponse>::to_json(nlohmann::ordered_json&,
                                                                                const pelk::http_types::HTTPResponse&);
