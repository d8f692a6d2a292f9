#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Core/HeaderFields.h"

namespace pelk::core {

// One HTTP request for URLSession. A plain value type with public fields:
//   URLRequest request(url, "POST");
//   request.headers.add("Content-Type", "application/json");
//   request.body = "{}";
// Deliberately not an aggregate: g++ 12 miscompiles a braced aggregate temporary inside a
// co_await expression (`co_await session->data(URLRequest{.url = u})` frees memory twice), and a
// constructor makes that spelling a compile error instead.
struct URLRequest {
  URLRequest() = default;
  explicit URLRequest(std::string url, std::string method = "GET") : method(std::move(method)), url(std::move(url)) {}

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
