#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/ParticipationPeriod.h"

namespace pelk {

// A live collab session (call) of an organisation
// (GET "/v1/organizations/<org>/collab-sessions?status=in_progress"). `participants` maps each
// participant's key (agents' keys begin "agent-" or "agent_") to that participant's periods in
// the backend's order. Decoding as for Organization; the participant keys are kept as sent.
struct CollabSession {
  std::string id;
  std::optional<std::string> orgId;
  std::optional<std::string> spaceId;
  std::optional<std::string> projectHash;
  std::string status;
  std::optional<std::map<std::string, std::vector<ParticipationPeriod>>> participants;
  std::optional<std::string> createdAt;
};

void from_json(const nlohmann::json& json, CollabSession& record);

}  // namespace pelk
