#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace pelk {

// Every failure of PelkAPIClient::request. The General settings pane shows description() to the
// user, so the texts are part of the product.
//
// Thread-safety: an immutable value once made.
class APIError : public std::exception {
 public:
  enum class Kind { serverError, networkError, decodingError, unauthorized, invalidURL };

  // The server answered with a status the pipeline does not accept (or with a 2xx that is no
  // JSON); `message` is the reply text when there is one. An empty message still counts.
  static APIError serverError(std::int64_t statusCode, std::optional<std::string> message);
  // The request never got an HTTP reply; `underlying` is what the transport threw.
  static APIError networkError(std::exception_ptr underlying);
  // The reply (or a request body) could not be turned into or from JSON.
  static APIError decodingError(std::exception_ptr underlying);
  static APIError unauthorized();
  static APIError invalidURL();

  Kind kind() const noexcept { return kind_; }
  // serverError only (0 otherwise).
  std::int64_t statusCode() const noexcept { return statusCode_; }
  // serverError only.
  const std::optional<std::string>& message() const noexcept { return message_; }
  // networkError and decodingError only (null otherwise).
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

  // The user-facing text of the case.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  APIError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

  Kind kind_;
  std::string description_;
  std::int64_t statusCode_ = 0;
  std::optional<std::string> message_;
  std::exception_ptr underlying_;
};

// The description an exception gives of itself: what() for standard exceptions, a fixed text
// for anything else.
std::string describeError(const std::exception_ptr& error);

}  // namespace pelk
