#include "Sources/Helpers/HTTPRequest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "Sources/Helpers/URLQueryItems.h"

namespace pelk::helpers {

HTTPRequest::HTTPRequest(core::URL url, Method method, std::vector<QueryItem> query, http_types::HTTPFields headers,
                         std::optional<std::string> body, double timeoutInterval)
    : url(std::move(url)),
      method(std::move(method)),
      query(std::move(query)),
      headers(std::move(headers)),
      body(std::move(body)),
      timeoutInterval(timeoutInterval) {}

namespace {

// Whether `text` is an absolute URL once each escape stands for a letter. core::URL::parse also
// refuses escapes of bytes that are not text, but a URL may hold them: urlRequest() itself
// builds such URLs from query items that are not text, and the transport sends them as they are.
bool isURLButForItsEscapes(std::string_view text) {
  std::string neutral(text);
  for (std::size_t i = 0; i + 2 < neutral.size(); ++i) {
    if (neutral[i] == '%' && std::isxdigit(static_cast<unsigned char>(neutral[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(neutral[i + 2]))) {
      neutral[i + 1] = '4';
      neutral[i + 2] = '1';
      i += 2;
    }
  }
  return core::URL::parse(neutral).has_value();
}

}  // namespace

std::optional<HTTPRequest> HTTPRequest::make(std::string_view url, Method method, std::vector<QueryItem> query,
                                             http_types::HTTPFields headers, std::optional<std::string> body,
                                             double timeoutInterval) {
  auto parsed = core::URL::parse(url);
  if (!parsed && isURLButForItsEscapes(url)) parsed = core::URL::parseEncoded(url);
  if (!parsed) return std::nullopt;
  return HTTPRequest(std::move(*parsed), std::move(method), std::move(query), std::move(headers), std::move(body),
                     timeoutInterval);
}

namespace {

// A time-out the transport can hold: a NaN or one of no length means the usual 60 seconds, and
// anything beyond a year is a year (a transfer that long has stopped mattering).
std::chrono::milliseconds transportTimeout(double seconds) {
  constexpr double year = 365.0 * 24 * 3600;
  if (!(seconds > 0)) seconds = 60;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, year) * 1000)));
}

}  // namespace

core::URLRequest HTTPRequest::urlRequest() const {
  const core::URL target = query.empty() ? url : appendingQueryItems(url, query);
  core::URLRequest request(target.string(), method.rawValue());
  // Field by field rather than through dictionary(): the wire keeps the collection's order.
  for (const http_types::HTTPField& field : headers) request.headers.set(field.name().rawName(), field.value());
  request.body = body;
  request.timeout = transportTimeout(timeoutInterval);
  if (request.body && !request.headers.contains("Content-Type")) request.headers.set("Content-Type", "application/json");
  return request;
}

}  // namespace pelk::helpers
