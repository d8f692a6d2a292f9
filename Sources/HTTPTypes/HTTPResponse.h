#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPResponseDecodingError.h"
#include "Sources/HTTPTypes/HTTPResponsePseudoHeaderFields.h"
#include "Sources/HTTPTypes/HTTPResponseStatus.h"

namespace pelk::http_types {

// The head of an HTTP response: the ":status" field with a reason phrase, and header fields.
// Copying copies two references; each part is copied on its first write after a copy.
//
// Thread-safety: a plain value; copies may be read on different threads.
class HTTPResponse {
 public:
  using Status = HTTPResponseStatus;
  using PseudoHeaderFields = HTTPResponsePseudoHeaderFields;
  using DecodingError = HTTPResponseDecodingError;

  explicit HTTPResponse(const Status& status, HTTPFields headerFields = {});
  HTTPResponse(PseudoHeaderFields pseudoHeaderFields, HTTPFields headerFields);

  // A response as a header decoder delivers its fields; throws HTTPParsedFields::ParsingError.
  static HTTPResponse fromParsedFields(std::span<const HTTPField> fields);

  // The code of the three ":status" digits with the stored reason phrase.
  Status status() const;
  // Replaces the ":status" value (name and strategy kept), then the phrase.
  void setStatus(const Status& status);

  const PseudoHeaderFields& pseudoHeaderFields() const noexcept { return pseudoHeaderFields_; }
  PseudoHeaderFields& pseudoHeaderFields() noexcept { return pseudoHeaderFields_; }
  const HTTPFields& headerFields() const noexcept { return headerFields_; }
  HTTPFields& headerFields() noexcept { return headerFields_; }

  // "404 Not Found".
  std::string description() const;

  // The ":status" fields and the header fields; the reason phrase takes no part.
  bool operator==(const HTTPResponse& other) const {
    return pseudoHeaderFields_ == other.pseudoHeaderFields_ && headerFields_ == other.headerFields_;
  }
  std::size_t hashValue() const;

  // The code as three ASCII digits ("007" for 7).
  static std::string threeDigits(int code);

 private:
  PseudoHeaderFields pseudoHeaderFields_;
  HTTPFields headerFields_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPResponse> {
  std::size_t operator()(const pelk::http_types::HTTPResponse& response) const { return response.hashValue(); }
};

// Coded as {"pseudoHeaderFields": [...], "reasonPhrase": "...", "headerFields": [...]}, read in
// that order; a phrase that a status line cannot carry throws HTTPResponse::DecodingError.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPResponse> {
  static pelk::http_types::HTTPResponse from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPResponse& response);
};
