#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace pelk::fakes {

// One scripted answer of POST "/api/v1/device-refresh" to a request that carries the current
// refresh token (a wrong or missing one always gets 401 and consumes nothing).
struct RefreshOutcome {
  enum class Kind {
    success,       // 200 {"accessToken": ...}; the new token becomes the current access token
    unauthorized,  // 401
    forbidden,     // 403
    serverError,   // 500
    badBody,       // 200 with a body that holds no string "accessToken"
    stall,         // no answer until released (then the next outcome applies) or the connection closes
  };

  Kind kind = Kind::success;
  // success: the token to hand out; absent means the next "access-N" of the service's counter.
  std::optional<std::string> accessToken;
  // badBody: the body to send (as "application/json"); absent means "{}".
  std::optional<std::string> body;

  static RefreshOutcome success(std::optional<std::string> accessToken = std::nullopt);
  static RefreshOutcome of(Kind kind);

  // The control-route form: a name ("success", "unauthorized", "forbidden", "server-error",
  // "bad-body", "stall") or an object {"outcome": name, "accessToken": ..., "body": ...}.
  // Throws std::invalid_argument for anything else.
  static RefreshOutcome fromJSON(const nlohmann::json& value);
};

}  // namespace pelk::fakes
