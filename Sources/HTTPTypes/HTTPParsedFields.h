#pragma once

#include <optional>
#include <span>

#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPParsingError.h"
#include "Sources/HTTPTypes/HTTPRequest.h"
#include "Sources/HTTPTypes/HTTPResponse.h"
#include "Sources/HTTPTypes/ISOLatin1String.h"

namespace pelk::http_types {

// Sorts a flat field list, as an HTTP/2 or HTTP/3 header decoder delivers it (pseudo-header
// fields first), into pseudo-header values and ordinary fields, and makes a request, a response
// or trailer fields under the rules of HTTP semantics. Every breach throws a ParsingError at
// once and nothing is kept.
//
// Thread-safety: a plain working value.
class HTTPParsedFields {
 public:
  using ParsingError = HTTPParsingError;

  std::optional<ISOLatin1String> method;
  std::optional<ISOLatin1String> scheme;
  std::optional<ISOLatin1String> authority;
  std::optional<ISOLatin1String> path;
  std::optional<ISOLatin1String> extendedConnectProtocol;
  std::optional<ISOLatin1String> status;
  HTTPFields fields;

  void add(const HTTPField& field);
  // Refuses "content-length", "content-disposition" or "location" repeated with differing values.
  void checkRepeatedFields() const;

  HTTPRequest makeRequest() const;
  HTTPResponse makeResponse() const;
  HTTPFields makeTrailerFields() const;
};

}  // namespace pelk::http_types
