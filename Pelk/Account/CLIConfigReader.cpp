/*
 * Parses the command-line tool's configuration without exceptions and picks out its refresh token,
 * treating missing or mistyped members as absent.
 */
#include "Pelk/Account/CLIConfigReader.h"

#include <nlohmann/json.hpp>

namespace pelk {

namespace {

// The member `name` of `object` when it is of `type`.
const nlohmann::json* member(const nlohmann::json& object, const char* name, nlohmann::json::value_t type) {
  const auto found = object.find(name);
  // A member of the wrong type, such as a number for "token", counts as missing.
  if (found == object.end() || found->type() != type) return nullptr;
  return &*found;
}

}  // namespace

std::optional<CLIAuth> CLIConfigReader::read(std::string_view text) {
  using Type = nlohmann::json::value_t;
  // With no callback and exceptions turned off, malformed text gives a discarded value instead of
  // throwing.
  const nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) return std::nullopt;
  const nlohmann::json* auth = member(config, "auth", Type::object);
  if (!auth) return std::nullopt;
  CLIAuth result;
  if (const nlohmann::json* cloud = member(*auth, "cloud_refresh", Type::object)) {
    const nlohmann::json* token = member(*cloud, "token", Type::string);
    const nlohmann::json* account = member(*cloud, "as", Type::string);
    // Both texts or neither: an "auth" object with only a token still gives a CLIAuth, just
    // without cloudRefresh.
    if (token && account) result.cloudRefresh = CLIRefreshToken{token->get<std::string>(), account->get<std::string>()};
  }
  return result;
}

}  // namespace pelk
