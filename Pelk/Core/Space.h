#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/SpaceProjectDetail.h"

namespace pelk {

// A space of an organisation (GET "/v1/organizations/<org>/spaces"). `projects` is absent when
// the reply has no list (key missing or null) and empty for an empty array. Decoding as for
// Organization.
struct Space {
  std::string id;
  std::string orgId;
  std::string name;
  std::string slug;
  std::optional<std::string> description;
  std::optional<std::vector<SpaceProjectDetail>> projects;
};

void from_json(const nlohmann::json& json, Space& record);

}  // namespace pelk
