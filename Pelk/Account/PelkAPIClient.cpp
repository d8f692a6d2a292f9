#include "Pelk/Account/PelkAPIClient.h"

#include <glib.h>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/GraphemePrefix.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/URL.h"
#include "Platform/Core/URLSession.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

namespace {

constexpr std::size_t rawBodyLogCharacters = 2000;

// Whether appending `path` to the API base could reach something outside the API, or smuggle a
// control character into the request line.
bool isSafeAPIPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  // The path part, percent-decoded, must hold no ".." segment: the transport and servers resolve
  // dot segments, so "/../x" would leave the API's prefix. Servers that parse addresses the way
  // browsers do also take "\" for "/".
  const std::string_view pathPart = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  for (std::size_t at = 0; at < pathPart.size(); ++at) {
    if (pathPart[at] == '%' && at + 2 < pathPart.size() && g_ascii_isxdigit(pathPart[at + 1]) &&
        g_ascii_isxdigit(pathPart[at + 2])) {
      const int value = g_ascii_xdigit_value(pathPart[at + 1]) * 16 + g_ascii_xdigit_value(pathPart[at + 2]);
      decoded.push_back(static_cast<char>(value));
      at += 2;
    } else {
      decoded.push_back(pathPart[at]);
    }
  }
  for (std::size_t start = 0; start <= decoded.size();) {
    const std::size_t end = std::min(decoded.find_first_of("/\\", start), decoded.size());
    if (std::string_view(decoded).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Whether `text` is an absolute http(s) URL with a host that the transport can send. Characters
// that no URL may hold (a space above all, which would split the request line) make it invalid;
// GLib's parser lets them through.
bool isValidRequestURL(const std::string& text) {
  if (text.find_first_of(" \"<>\\^`{|}") != std::string::npos) return false;
  const auto url = core::URL::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

}  // namespace

std::shared_ptr<PelkAPIClient> PelkAPIClient::shared() { return SharedInstance<PelkAPIClient>::get("PelkAPIClient"); }

PelkAPIClient::PelkAPIClient(Collaborators collaborators)
    : log_("com.pelk.desktop", "PelkAPIClient"),
      configuration_(std::move(collaborators.configuration)),
      authManager_(std::move(collaborators.authManager)),
      urlSession_(std::move(collaborators.urlSession)),
      clock_(std::move(collaborators.clock)),
      networkLogger_(std::move(collaborators.networkLogger)) {
  assert(configuration_ && authManager_ && urlSession_ && clock_ && networkLogger_);
}

std::int64_t PelkAPIClient::elapsedMilliseconds(core::Duration start) const {
  const core::Duration elapsed = clock_->now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::optional<std::string> PelkAPIClient::serializeBody(const std::optional<nlohmann::json::object_t>& body) const {
  if (!body) return std::nullopt;
  try {
    return nlohmann::json(*body).dump();
  } catch (...) {
    const auto error = std::current_exception();
    log_.error("Failed to serialize request body: %s", describeError(error));
    throw APIError::decodingError(error);
  }
}

core::awaitable<std::string> PelkAPIClient::perform(std::string method, std::string path,
                                                    std::optional<std::string> body, bool isRetry) {
  PELK_ASSERT_MAIN();
  const auto authManager = authManager_;
  // A request asked before the keychain's items are read waits for them, rather than going out
  // as if no one were signed in.
  const std::shared_ptr<KeychainService> keychain = authManager->keychain();
  co_await keychain->loaded();
  const std::optional<std::string> token = keychain->read(AuthManager::tokenKey);
  if (!token) {
    log_.error("No auth token available for %s %s", method, path);
    throw APIError::unauthorized();
  }

  const std::string url = configuration_->apiBaseURL() + path;
  if (!isSafeAPIPath(path) || !isValidRequestURL(url)) {
    log_.error("Failed to construct URL for path: %s", path);
    throw APIError::invalidURL();
  }

  core::URLRequest request(url, method);
  request.timeout = std::chrono::seconds(60);
  request.headers.add("Authorization", "Bearer " + *token);
  request.headers.add("Cookie", "__pelk_native=1");
  if (body) {
    request.headers.add("Content-Type", "application/json");
    request.body = *body;
  }

  const auto logger = networkLogger_;
  const core::Duration start = clock_->now();
  core::URLResponse response;
  std::exception_ptr transportError;
  try {
    response = co_await urlSession_->data(std::move(request));
  } catch (...) {
    transportError = std::current_exception();
  }
  if (transportError) {
    co_await logger->logNativeRequest(method, path, 0, elapsedMilliseconds(start));
    log_.error("Network error for %s %s: %s", method, path, describeError(transportError));
    throw APIError::networkError(transportError);
  }

  const long status = response.statusCode;
  // The log line goes out before the status is examined: the 401 that causes a retry is logged
  // too. Awaiting the logger resumes this task on the main executor.
  co_await logger->logNativeRequest(method, path, status, elapsedMilliseconds(start));

  if (status == 401 && !isRetry) {
    log_.info("Received 401 for %s %s, refreshing token...", method, path);
    co_await authManager->refreshAccessToken();
    co_return co_await perform(std::move(method), std::move(path), std::move(body), true);
  }
  if (status >= 200 && status <= 299) {
    const std::string contentType = response.value("Content-Type").value_or("");
    if (contentType.find("application/json") == std::string::npos) {
      log_.error("Non-JSON response for %s %s: Content-Type=%s", method, path, contentType);
      throw APIError::serverError(status, "Non-JSON response from server");
    }
    co_return std::move(response.body);
  }
  log_.error("Server error %ld for %s %s", status, method, path);
  throw APIError::serverError(status, core::isValidUTF8(response.body) ? std::optional<std::string>(response.body)
                                                                 : std::nullopt);
}

APIError PelkAPIClient::decodingFailed(const std::string& method, const std::string& path, const std::string& reply,
                                       std::exception_ptr error) const {
  log_.error("Decoding error for %s %s: %s", method, path, describeError(error));
  if (core::isValidUTF8(reply)) log_.error("Raw response body: %s", graphemePrefix(reply, rawBodyLogCharacters));
  return APIError::decodingError(std::move(error));
}

}  // namespace pelk
