/*
 * Each factory builds one APIError case, composing its user-facing description and setting only
 * that case's fields. describeError gives the text for the network and decoding cases from the
 * exception they carry.
 */
#include "Pelk/Account/APIError.h"

#include <utility>

namespace pelk {

std::string describeError(const std::exception_ptr& error) {
  if (!error) return "Unknown error";
  try {
    // Rethrowing is the only way to reach the object an exception_ptr holds; the null check above
    // is needed because rethrowing null is undefined.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

APIError APIError::serverError(std::int64_t statusCode, std::optional<std::string> message) {
  // For example, (500, "busy") gives "Server error 500: busy", and (500, nullopt) gives "Server
  // returned status 500".
  std::string text = message ? "Server error " + std::to_string(statusCode) + ": " + *message
                             : "Server returned status " + std::to_string(statusCode);
  APIError error(Kind::serverError, std::move(text));
  error.statusCode_ = statusCode;
  error.message_ = std::move(message);
  return error;
}

APIError APIError::networkError(std::exception_ptr underlying) {
  APIError error(Kind::networkError, "Network error: " + describeError(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

APIError APIError::decodingError(std::exception_ptr underlying) {
  APIError error(Kind::decodingError, "Decoding error: " + describeError(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

APIError APIError::unauthorized() { return APIError(Kind::unauthorized, "User is not authenticated"); }

APIError APIError::invalidURL() { return APIError(Kind::invalidURL, "Invalid API URL"); }

}  // namespace pelk
