/*
 * Decodes a space's project entry, reading its nested `project` object as a SpaceProjectInfo.
 */
#include "Pelk/Core/SpaceProjectDetail.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, SpaceProjectDetail& record) {
  const RecordReader reader(json);
  // Every field is read before `record` is replaced.
  record = SpaceProjectDetail{
      .projectId = reader.required<std::string>("projectId"),
      .projectSlug = reader.required<std::string>("projectSlug"),
      .project = reader.required<SpaceProjectInfo>("project"),
  };
}

}  // namespace pelk
