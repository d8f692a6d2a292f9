/*
 * Reads an AccountInfo from JSON, each field through RecordReader::optional, assigning a whole new
 * record so nothing of the previous value remains.
 */
#include "Pelk/App/AccountInfo.h"

#include "Pelk/App/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, AccountInfo& record) {
  const RecordReader reader(json);
  record = AccountInfo{
      .email = reader.optional<std::string>("email"),
      .displayName = reader.optional<std::string>("displayName"),
  };
}

}  // namespace pelk
