/*
 * Decodes an organisation through RecordReader with only id required: a missing or null id throws
 * RecordDecodingError, while the other fields simply end up absent.
 */
#include "Pelk/Core/Organization.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, Organization& record) {
  const RecordReader reader(json);
  record = Organization{
      .id = reader.required<std::string>("id"),
      .email = reader.optional<std::string>("email"),
      .displayName = reader.optional<std::string>("displayName"),
      .accountType = reader.optional<std::string>("accountType"),
      .slug = reader.optional<std::string>("slug"),
  };
}

}  // namespace pelk
