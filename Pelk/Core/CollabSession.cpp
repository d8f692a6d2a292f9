/*
 * Decodes a collab session record from JSON through RecordReader, with id and status read as
 * required and the other fields as optional.
 */
#include "Pelk/Core/CollabSession.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, CollabSession& record) {
  const RecordReader reader(json);
  // The whole record is assigned anew, so nothing from an earlier value of `record` survives.
  record = CollabSession{
      .id = reader.required<std::string>("id"),
      .orgId = reader.optional<std::string>("orgId"),
      .spaceId = reader.optional<std::string>("spaceId"),
      .projectHash = reader.optional<std::string>("projectHash"),
      .status = reader.required<std::string>("status"),
      .participants = reader.optional<std::map<std::string, std::vector<ParticipationPeriod>>>("participants"),
      .createdAt = reader.optional<std::string>("createdAt"),
  };
}

}  // namespace pelk
