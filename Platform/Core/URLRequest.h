#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Core/HeaderFields.h"

namespace pelk::core {

// One HTTP request for URLSession. A plain value type; build it with designated initialisers:
//   URLRequest{.method = "POST", .url = "https://...", .headers = {{"Content-Type", "application/json"}}, .body = "{}"}
struct URLRequest {
  // Upper-case HTTP method.
  std::string method = "GET";
  // Absolute http or https URL.
  std::string url;
  HeaderFields headers;
  // Sent as the request body when present (an empty body is still sent, with length 0).
  std::optional<std::string> body;
  // Bounds both connecting and the whole exchange, redirects included.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

}  // namespace pelk::core
