/*
 * Decodes the project of a space's project entry from its JSON object, reading all three fields as
 * strings.
 */
#include "Pelk/Core/SpaceProjectInfo.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, SpaceProjectInfo& record) {
  const RecordReader reader(json);
  record = SpaceProjectInfo{
      .id = reader.required<std::string>("id"),
      .projectName = reader.required<std::string>("projectName"),
      .projectRootHash = reader.required<std::string>("projectRootHash"),
  };
}

}  // namespace pelk
