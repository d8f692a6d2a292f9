/*
 * Decodes a membership by nesting the Organization decoder under "org", so a failure there reports
 * a path such as "org.id".
 */
#include "Pelk/Core/OrganizationMembership.h"

#include "Pelk/Core/RecordReader.h"

namespace pelk {

void from_json(const nlohmann::json& json, OrganizationMembership& record) {
  const RecordReader reader(json);
  record = OrganizationMembership{
      .org = reader.required<Organization>("org"),
      .role = reader.required<std::string>("role"),
  };
}

}  // namespace pelk
