#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pelk {

// One stretch of a participant's time in a call; open (still in the call) while `leftAt` is
// absent. Decoding as for Organization.
struct ParticipationPeriod {
  std::optional<std::string> displayName;
  std::optional<std::string> joinedAt;
  std::optional<std::string> leftAt;
};

void from_json(const nlohmann::json& json, ParticipationPeriod& record);

}  // namespace pelk
