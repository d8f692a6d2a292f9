/*
 * Decodes the account record from JSON, reading email and display name through RecordReader, each
 * as optional.
 */
#include "Pelk/Core/AccountInfo.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, AccountInfo& record) {
  const RecordReader reader(json);
  record = AccountInfo{
      .email = reader.optional<std::string>("email"),
      .displayName = reader.optional<std::string>("displayName"),
  };
}

}  // namespace pelk
