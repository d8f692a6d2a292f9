#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/URL.h"
#include "Platform/Core/URLRequest.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPRequestMethod.h"

namespace pelk::helpers {

// One request of the client libraries' HTTP layer, before it becomes a transport request
// (urlRequest()). Not HTTPTypes' request head of the same name: this one carries its URL, query
// items, body and time-out. A plain value.
struct HTTPRequest {
  using Method = http_types::HTTPRequestMethod;
  using QueryItem = core::URL::QueryItem;

  HTTPRequest(core::URL url, Method method, std::vector<QueryItem> query = {}, http_types::HTTPFields headers = {},
              std::optional<std::string> body = std::nullopt, double timeoutInterval = 60);
  // Nothing when `url` is not a valid absolute URL (escapes may stand for any bytes).
  static std::optional<HTTPRequest> make(std::string_view url, Method method, std::vector<QueryItem> query = {},
                                         http_types::HTTPFields headers = {},
                                         std::optional<std::string> body = std::nullopt,
                                         double timeoutInterval = 60);

  // The target, before `query` is added.
  core::URL url;
  Method method;
  // Added after the URL's own query items when the transport request is built.
  std::vector<QueryItem> query;
  http_types::HTTPFields headers;
  // Absent: no body at all.
  std::optional<std::string> body;
  // Seconds.
  double timeoutInterval = 60;

  // The transport request: `query` appended to the URL, the method's text, the headers as a
  // dictionary (a later field replaces an earlier one whose name matches in any letter case, as
  // a transport keeps one field per name), the body and the time-out. A request with a body and
  // no content type says "Content-Type: application/json"; one without a body gets none.
  core::URLRequest urlRequest() const;
};

}  // namespace pelk::helpers
