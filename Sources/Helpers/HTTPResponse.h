#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Core/URLResponse.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/Helpers/JSONDecoder.h"

namespace pelk::helpers {

// One reply of the client libraries' HTTP layer. Not HTTPTypes' response head of the same name:
// this one carries the body and the transport's reply. A plain value.
struct HTTPResponse {
  // The body as `data`, the status and header fields read from `response`. Header fields are
  // combined per name as a transport's header dictionary holds them (repeated fields joined with
  // ", "); a field whose name is not a token is left out.
  HTTPResponse(std::string data, std::shared_ptr<const core::URLResponse> response);

  std::string data;
  http_types::HTTPFields headers;
  std::int64_t statusCode = 0;
  // The reply as the transport delivered it (never null). Its own body may have been moved to
  // `data`.
  std::shared_ptr<const core::URLResponse> underlyingResponse;

  // `data` decoded as JSON into T by `decoder`; the decoder's errors pass unchanged.
  template <class T>
  T decoded(const JSONDecoder& decoder = JSONDecoder::library()) const {
    return decoder.template decode<T>(data);
  }
};

}  // namespace pelk::helpers
