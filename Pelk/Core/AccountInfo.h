#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pelk {

// The signed-in account (GET and PATCH "/v1/account"). Decoding as for Organization.
struct AccountInfo {
  std::optional<std::string> email;
  std::optional<std::string> displayName;
};

void from_json(const nlohmann::json& json, AccountInfo& record);

}  // namespace pelk
