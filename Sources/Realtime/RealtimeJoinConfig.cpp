/*
 * Converts a channel's join configuration to and from JSON and hashes it. toJSON writes the four
 * keys and hands each part to that part's own config type. fromJSON reads them back through a
 * JSONFieldReader that carries the coding path, so a decoding error names where it failed. The
 * hash folds the same fields in declaration order.
 */
#include "Sources/Realtime/RealtimeJoinConfig.h"

#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"

namespace pelk::realtime {

helpers::JSONObject RealtimeJoinConfig::toJSON() const {
  helpers::JSONArray bindings;
  bindings.reserve(postgresChanges.size());
  for (const PostgresJoinConfig& binding : postgresChanges) bindings.emplace_back(binding.toJSON());
  helpers::JSONObject object;
  object.emplace("broadcast", broadcast.toJSON());
  object.emplace("presence", presence.toJSON());
  object.emplace("postgres_changes", std::move(bindings));
  object.emplace("private", isPrivate);
  return object;
}

RealtimeJoinConfig RealtimeJoinConfig::fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath) {
  const JSONFieldReader reader(value, std::move(codingPath));
  RealtimeJoinConfig config;
  config.broadcast = BroadcastJoinConfig::fromJSON(reader.require("broadcast"), reader.pathTo("broadcast"));
  config.presence = PresenceJoinConfig::fromJSON(reader.require("presence"), reader.pathTo("presence"));
  const helpers::JSONArray& bindings = reader.requiredArray("postgres_changes");
  config.postgresChanges.reserve(bindings.size());
  // Each binding's path is the array's path plus its index, for example ["postgres_changes", "2"]
  // for the third binding, so a failing binding is reported by position.
  for (std::size_t index = 0; index < bindings.size(); ++index) {
    std::vector<std::string> path = reader.pathTo("postgres_changes");
    path.push_back(std::to_string(index));
    config.postgresChanges.push_back(PostgresJoinConfig::fromJSON(bindings[index], std::move(path)));
  }
  config.isPrivate = reader.requiredBool("private");
  return config;
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::RealtimeJoinConfig>::operator()(
    const pelk::realtime::RealtimeJoinConfig& value) const noexcept {
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, value.broadcast);
  pelk::realtime::hashInto(seed, value.presence);
  // The list's length is folded in before its elements, so the binding list adds its size to the
  // seed as well as each binding.
  pelk::realtime::hashInto(seed, value.postgresChanges.size());
  for (const auto& binding : value.postgresChanges) pelk::realtime::hashInto(seed, binding);
  pelk::realtime::hashInto(seed, value.isPrivate);
  return seed;
}
