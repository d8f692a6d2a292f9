/*
 * Decodes one Space from its JSON object, reading each field by name through RecordReader.
 */
#include "Pelk/Core/Space.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, Space& record) {
  const RecordReader reader(json);
  // Built whole and then assigned, so `record` is written only after every field has been read.
  record = Space{
      .id = reader.required<std::string>("id"),
      .orgId = reader.required<std::string>("orgId"),
      .name = reader.required<std::string>("name"),
      .slug = reader.required<std::string>("slug"),
      .description = reader.optional<std::string>("description"),
      .projects = reader.optional<std::vector<SpaceProjectDetail>>("projects"),
  };
}

}  // namespace pelk
