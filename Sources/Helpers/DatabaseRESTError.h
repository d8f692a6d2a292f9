#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace pelk::helpers {

// The error body of the backend's database REST interface. what() and errorDescription() are
// `message`. Coded under "detail", "hint", "code" (each left out when absent) and "message"
// (required).
class DatabaseRESTError : public std::runtime_error {
 public:
  DatabaseRESTError(std::optional<std::string> detail, std::optional<std::string> hint,
                    std::optional<std::string> code, std::string message)
      : std::runtime_error(message),
        detail(std::move(detail)),
        hint(std::move(hint)),
        code(std::move(code)),
        message(std::move(message)) {}

  std::string errorDescription() const { return message; }

  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::string> code;
  std::string message;

  friend bool operator==(const DatabaseRESTError& a, const DatabaseRESTError& b) {
    return a.detail == b.detail && a.hint == b.hint && a.code == b.code && a.message == b.message;
  }
};

}  // namespace pelk::helpers

// Through nlohmann's serializer rather than to_json/from_json: the type has no default value.
// Decoding throws core::DecodingError for a missing "message" or a member of the wrong type.
template <>
struct nlohmann::adl_serializer<pelk::helpers::DatabaseRESTError> {
  static void to_json(nlohmann::json& json, const pelk::helpers::DatabaseRESTError& error);
  static pelk::helpers::DatabaseRESTError from_json(const nlohmann::json& json);
};
