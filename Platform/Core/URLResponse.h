#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/HeaderFields.h"

namespace pelk::core {

// The final reply to a URLRequest, after any redirects. A plain value type.
struct URLResponse {
  long statusCode = 0;
  // The final reply's header fields in the order received (case-insensitive lookup).
  HeaderFields headers;
  // The body as bytes (decoded from any transfer encoding, not from any content encoding).
  std::string body;
  // The URL that gave this reply (differs from the request's after a redirect).
  std::string url;

  std::optional<std::string> value(std::string_view headerName) const { return headers.value(headerName); }
};

}  // namespace pelk::core
