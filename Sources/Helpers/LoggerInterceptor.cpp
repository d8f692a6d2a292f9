#include "Sources/Helpers/LoggerInterceptor.h"

#include <glib.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Core/URL.h"
#include "Platform/Core/UTF8.h"
#include "Sources/Helpers/JSONDecoder.h"
#include "Sources/Helpers/WithLoggerContext.h"

namespace pelk::helpers {

namespace {

// The interceptor's own place in every line it logs, whatever the compiler calls the function.
LogCallSite here(unsigned line = __builtin_LINE()) {
  return LogCallSite{LogCallSite::fileIDOf(__FILE__), "intercept(_:next:)", line};
}

std::string newRequestID() {
  char* random = g_uuid_string_random();
  std::string id(random);
  g_free(random);
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

// A JSON object or array pretty-printed with sorted keys; other JSON (a lone number or text) and
// anything that is not JSON shown as the bytes' own text.
std::string bodyText(const std::optional<std::string>& body) {
  if (!body) return "<none>";
  try {
    const AnyJSON parsed = JSONDecoder::library().decodeValue(*body);
    if (parsed.kind() == AnyJSON::Case::object || parsed.kind() == AnyJSON::Case::array) {
      return parsed.value().dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    }
  } catch (const std::exception&) {
    // Not JSON (or too deep to show as such): shown as text below.
  }
  return core::isValidUTF8(*body) ? *body : "<failed>";
}

std::string requestMessage(const core::URLRequest& request, const std::optional<std::string>& body) {
  std::string message = "Request: ";
  message += request.method;
  message += ' ';
  // Decoded bytes that are not text stay out of the log, as an undecodable escape does.
  if (auto decoded = core::percentDecode(request.url); decoded && core::isValidUTF8(*decoded)) message += *decoded;
  message += "\nBody: ";
  message += bodyText(body);
  return message;
}

// What the reply announced as its length, or -1 when it did not.
std::int64_t expectedContentLength(const core::URLResponse& response) {
  const auto text = response.value("Content-Length");
  if (!text) return -1;
  std::int64_t length = -1;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
  if (error != std::errc() || end != text->data() + text->size() || length < 0) return -1;
  return length;
}

std::string responseMessage(const HTTPResponse& response) {
  std::string message = "Response: Status code: ";
  message += std::to_string(response.statusCode);
  message += " Content-Length: ";
  message += std::to_string(expectedContentLength(*response.underlyingResponse));
  message += "\nBody: ";
  message += bodyText(response.data);
  return message;
}

std::string failureDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown error";
  }
}

core::awaitable<HTTPResponse> logExchange(std::shared_ptr<const LibraryLogger> logger, HTTPRequest request,
                                          HTTPClientInterceptor::Next next) {
  const core::URLRequest urlRequest = request.urlRequest();
  logger->verbose(requestMessage(urlRequest, request.body), JSONObject{}, here());
  std::optional<HTTPResponse> response;
  std::exception_ptr failure;
  try {
    auto rest = next(std::move(request));
    response.emplace(co_await std::move(rest));
  } catch (...) {
    failure = std::current_exception();
  }
  if (response) {
    logger->verbose(responseMessage(*response), JSONObject{}, here());
    co_return std::move(*response);
  }
  logger->error("Response: Failure " + failureDescription(failure), JSONObject{}, here());
  std::rethrow_exception(failure);
}

}  // namespace

LoggerInterceptor::LoggerInterceptor(std::shared_ptr<const LibraryLogger> logger) : logger_(std::move(logger)) {}

core::awaitable<HTTPResponse> LoggerInterceptor::intercept(HTTPRequest request, Next next) const {
  JSONObject context{{"requestID", AnyJSON(newRequestID())}};
  auto exchange = withLoggerContext(std::move(context),
                                    [logger = logger_, request = std::move(request), next = std::move(next)]() mutable {
                                      return logExchange(logger, std::move(request), std::move(next));
                                    });
  co_return co_await std::move(exchange);
}

}  // namespace pelk::helpers
