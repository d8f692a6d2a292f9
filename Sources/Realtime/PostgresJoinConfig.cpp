/*
 * Implements the binding's two comparisons, its JSON form and its hash. fromJSON reads through a
 * JSONFieldReader so that each error names its path. It requires "id", while toJSON writes "id"
 * only when it is nonzero.
 */
#include "Sources/Realtime/PostgresJoinConfig.h"

#include "Platform/Core/DecodingError.h"
#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"

namespace pelk::realtime {

bool PostgresJoinConfig::matches(const PostgresJoinConfig& other) const {
  // Table and filter compare as optionals, so an absent filter matches only another absent filter.
  if (schema != other.schema || table != other.table || filter != other.filter) return false;
  // Examples: this INSERT with other "*" is true; this "*" with other INSERT is false; this absent
  // with other "*" is true.
  return event == other.event || other.event == PostgresChangeEvent::all;
}

bool operator==(const PostgresJoinConfig& a, const PostgresJoinConfig& b) {
  return a.event == b.event && a.schema == b.schema && a.table == b.table && a.filter == b.filter;
}

helpers::JSONObject PostgresJoinConfig::toJSON() const {
  helpers::JSONObject object;
  // A missing event is written as an explicit null rather than left out, and fromJSON reads null
  // back as absent.
  object.emplace("event", event ? helpers::AnyJSON(toString(*event)) : helpers::AnyJSON(nullptr));
  object.emplace("schema", schema);
  if (table) object.emplace("table", *table);
  if (filter) object.emplace("filter", *filter);
  if (id != 0) object.emplace("id", id);
  return object;
}

PostgresJoinConfig PostgresJoinConfig::fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath) {
  const JSONFieldReader reader(value, std::move(codingPath));
  PostgresJoinConfig config;
  if (auto text = reader.optionalString("event")) {
    // Only the exact upper-case texts or "*" parse; "insert" throws dataCorrupted at the event's
    // path.
    config.event = postgresChangeEventFromString(*text);
    if (!config.event) {
      throw core::DecodingError::dataCorrupted(reader.pathTo("event"),
                                               "Cannot initialize PostgresChangeEvent from invalid String value " +
                                                   *text);
    }
  }
  config.schema = reader.requiredString("schema");
  config.table = reader.optionalString("table");
  config.filter = reader.optionalString("filter");
  config.id = reader.requiredInt64("id");
  return config;
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::PostgresJoinConfig>::operator()(
    const pelk::realtime::PostgresJoinConfig& config) const noexcept {
  // Combines the fields in a fixed order, and leaves out the id just as operator== does.
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, config.schema);
  pelk::realtime::hashInto(seed, config.table);
  pelk::realtime::hashInto(seed, config.filter);
  pelk::realtime::hashInto(seed, config.event);
  return seed;
}
