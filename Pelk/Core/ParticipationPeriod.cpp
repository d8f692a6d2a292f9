/*
 * Decodes a participation period with every field optional: an empty object gives one with all
 * fields absent, so still open.
 */
#include "Pelk/Core/ParticipationPeriod.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, ParticipationPeriod& record) {
  const RecordReader reader(json);
  record = ParticipationPeriod{
      .displayName = reader.optional<std::string>("displayName"),
      .joinedAt = reader.optional<std::string>("joinedAt"),
      .leftAt = reader.optional<std::string>("leftAt"),
  };
}

}  // namespace pelk
