#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "Pelk/Core/Organization.h"

namespace pelk {

// One organisation of the signed-in user with the user's role in it (GET "/v1/organizations").
// Decoding as for Organization.
struct OrganizationMembership {
  Organization org;
  std::string role;

  // Identified by its organisation.
  const std::string& id() const noexcept { return org.id; }
};

void from_json(const nlohmann::json& json, OrganizationMembership& record);

}  // namespace pelk
