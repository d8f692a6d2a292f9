/*
 * Decodes a participation period from JSON, reading "displayName", "joinedAt" and "leftAt", each
 * optional.
 */
#include "Pelk/App/ParticipationPeriod.h"

#include "Pelk/App/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, ParticipationPeriod& record) {
  const RecordReader reader(json);
  // Assigning a fresh record means nothing from the record's earlier contents survives.
  record = ParticipationPeriod{
      .displayName = reader.optional<std::string>("displayName"),
      .joinedAt = reader.optional<std::string>("joinedAt"),
      .leftAt = reader.optional<std::string>("leftAt"),
  };
}

}  // namespace pelk
