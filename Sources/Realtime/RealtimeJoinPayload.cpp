#include "Sources/Realtime/RealtimeJoinPayload.h"

#include "Sources/Realtime/HashCombine.h"

namespace pelk::realtime {

helpers::JSONObject ReplayOption::toJSON() const {
  helpers::JSONObject object;
  object.emplace("since", since);
  if (limit) object.emplace("limit", *limit);
  return object;
}

helpers::JSONObject BroadcastJoinConfig::toJSON() const {
  helpers::JSONObject object;
  object.emplace("ack", acknowledgeBroadcasts);
  object.emplace("self", receiveOwnBroadcasts);
  if (replay) object.emplace("replay", replay->toJSON());
  return object;
}

helpers::JSONObject PresenceJoinConfig::toJSON() const {
  helpers::JSONObject object;
  object.emplace("key", key);
  object.emplace("enabled", enabled);
  return object;
}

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

helpers::JSONObject RealtimeJoinPayload::toJSON() const {
  helpers::JSONObject object;
  object.emplace("config", config.toJSON());
  if (accessToken) object.emplace("access_token", *accessToken);
  if (version) object.emplace("version", *version);
  return object;
}

}  // namespace pelk::realtime

using pelk::realtime::hashInto;

std::size_t std::hash<pelk::realtime::ReplayOption>::operator()(const pelk::realtime::ReplayOption& value) const noexcept {
  std::size_t seed = 0;
  hashInto(seed, value.since);
  hashInto(seed, value.limit);
  return seed;
}

std::size_t std::hash<pelk::realtime::BroadcastJoinConfig>::operator()(
    const pelk::realtime::BroadcastJoinConfig& value) const noexcept {
  std::size_t seed = 0;
  hashInto(seed, value.acknowledgeBroadcasts);
  hashInto(seed, value.receiveOwnBroadcasts);
  hashInto(seed, value.replay);
  return seed;
}

std::size_t std::hash<pelk::realtime::PresenceJoinConfig>::operator()(
    const pelk::realtime::PresenceJoinConfig& value) const noexcept {
  std::size_t seed = 0;
  hashInto(seed, value.key);
  hashInto(seed, value.enabled);
  return seed;
}

std::size_t std::hash<pelk::realtime::RealtimeJoinConfig>::operator()(
    const pelk::realtime::RealtimeJoinConfig& value) const noexcept {
  std::size_t seed = 0;
  hashInto(seed, value.broadcast);
  hashInto(seed, value.presence);
  hashInto(seed, value.postgresChanges.size());
  for (const auto& binding : value.postgresChanges) hashInto(seed, binding);
  hashInto(seed, value.isPrivate);
  return seed;
}

std::size_t std::hash<pelk::realtime::RealtimeJoinPayload>::operator()(
    const pelk::realtime::RealtimeJoinPayload& value) const noexcept {
  std::size_t seed = 0;
  hashInto(seed, value.config);
  hashInto(seed, value.accessToken);
  hashInto(seed, value.version);
  return seed;
}

void nlohmann::adl_serializer<pelk::realtime::RealtimeJoinPayload>::to_json(
    nlohmann::json& json, const pelk::realtime::RealtimeJoinPayload& payload) {
  json = pelk::helpers::AnyJSON(payload.toJSON()).value();
}
