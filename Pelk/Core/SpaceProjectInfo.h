#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace pelk {

// The project of a space's project entry. Decoding as for Organization.
struct SpaceProjectInfo {
  std::string id;
  std::string projectName;
  std::string projectRootHash;
};

void from_json(const nlohmann::json& json, SpaceProjectInfo& record);

}  // namespace pelk
