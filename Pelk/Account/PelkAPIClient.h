#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Account/APIError.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

class AppConfiguration;
class AuthManager;
class NetworkLogger;

namespace core {
class Clock;
class URLSession;
}  // namespace core

// The one authenticated JSON request pipeline to the service's HTTP API.
//
// Each request carries "Authorization: Bearer <access token>" (read from the authentication
// manager's keychain at that moment), the cookie "__pelk_native=1" and, with a body,
// "Content-Type: application/json"; it times out after 60 seconds. A first 401 reply refreshes
// the token through the authentication manager and repeats the request once. Only 2xx replies
// whose content type contains "application/json" are decoded. One line per reply (or transport failure) goes to the
// network-request log while that log is enabled. Every failure is an APIError.
//
// Paths are appended to the API base as they are, so a path that could leave the API is refused
// with invalidURL before anything is sent: one not starting with "/", one starting with "//", one
// with a ".." segment (also percent-encoded) or one with a control character. Credentials
// never follow a redirect to another origin (core::URLSession drops them there).
//
// Decoding: the reply (or its "data" member, with unwrapEnvelope) is parsed with nlohmann_json and
// converted with the from_json of T, which sees the members as the service sent them; records map
// the service's snake_case keys to their fields themselves (RecordReader), so the keys of maps
// inside a record (participant ids) stay exactly as sent.
//
// Thread-safety: a request runs on the main actor whatever executor awaits it (it hops there
// first); several requests may be in flight at once and share nothing but the network log. Made
// on the main thread (it holds the authentication manager, a main-actor object).
class PelkAPIClient {
 public:
  // What the client works with, all required.
  struct Collaborators {
    std::shared_ptr<AppConfiguration> configuration;  // the API base
    std::shared_ptr<AuthManager> authManager;         // the token's keychain, the refresh on a 401
    std::shared_ptr<core::URLSession> urlSession;     // sends the requests
    std::shared_ptr<core::Clock> clock;               // times each request for its log line
    std::shared_ptr<NetworkLogger> networkLogger;     // takes one line per reply
  };

  // The application's client, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<PelkAPIClient> shared();

  explicit PelkAPIClient(Collaborators collaborators);
  PelkAPIClient(const PelkAPIClient&) = delete;
  PelkAPIClient& operator=(const PelkAPIClient&) = delete;

  // `method` is upper-case ("GET", "POST", "PATCH", "DELETE"); `path` begins with "/" and may carry
  // a query; `body` is sent as the JSON body when present; `isRetry` is false on every call from
  // outside; `unwrapEnvelope` says whether the reply is {"data": T} or T itself. Throws only
  // APIError.
  template <class T>
  core::awaitable<T> request(std::string method, std::string path, std::optional<std::string> body = std::nullopt,
                             bool isRetry = false, bool unwrapEnvelope = true) {
    // A named closure: g++ 12 destroys a closure temporary made inside a co_await expression
    // twice.
    auto operation = [this, method = std::move(method), path = std::move(path), body = std::move(body), isRetry,
                      unwrapEnvelope]() -> core::awaitable<T> {
      const std::string reply = co_await perform(method, path, body, isRetry);
      co_return decode<T>(method, path, reply, unwrapEnvelope);
    };
    co_return co_await core::runOn(core::mainExecutor(), std::move(operation));
  }

  // The compact JSON text of `body` for a request, or nothing without a body. A body that cannot
  // be written (text that is not UTF-8) is logged and throws decodingError.
  std::optional<std::string> serializeBody(const std::optional<nlohmann::json::object_t>& body) const;

 private:
  // Sends the request, retrying once after a refresh on a first 401, and returns the body of an
  // accepted (2xx, JSON) reply. Main actor.
  core::awaitable<std::string> perform(std::string method, std::string path, std::optional<std::string> body,
                                       bool isRetry);

  template <class T>
  T decode(const std::string& method, const std::string& path, const std::string& reply, bool unwrapEnvelope) const {
    try {
      const nlohmann::json json = nlohmann::json::parse(reply);
      if (unwrapEnvelope) return json.at("data").template get<T>();
      return json.template get<T>();
    } catch (...) {
      throw decodingFailed(method, path, reply, std::current_exception());
    }
  }

  // Logs an undecodable reply and makes its error.
  APIError decodingFailed(const std::string& method, const std::string& path, const std::string& reply,
                          std::exception_ptr error) const;

  std::int64_t elapsedMilliseconds(core::Duration start) const;

  core::Logger log_;
  const std::shared_ptr<AppConfiguration> configuration_;
  const std::shared_ptr<AuthManager> authManager_;
  const std::shared_ptr<core::URLSession> urlSession_;
  const std::shared_ptr<core::Clock> clock_;
  const std::shared_ptr<NetworkLogger> networkLogger_;
};

}  // namespace pelk
