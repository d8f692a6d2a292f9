#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "Pelk/Core/SpaceProjectInfo.h"

namespace pelk {

// One project entry of a space. Decoding as for Organization.
struct SpaceProjectDetail {
  std::string projectId;
  std::string projectSlug;
  SpaceProjectInfo project;
};

void from_json(const nlohmann::json& json, SpaceProjectDetail& record);

}  // namespace pelk
