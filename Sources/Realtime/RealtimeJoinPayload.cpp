/*
 * Converts a channel's join payload to and from JSON and hashes it. The config uses
 * RealtimeJoinConfig's own coding. The two optional texts are written only when present and read
 * back as absent when they are missing.
 */
#include "Sources/Realtime/RealtimeJoinPayload.h"

#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"

namespace pelk::realtime {

helpers::JSONObject RealtimeJoinPayload::toJSON() const {
  helpers::JSONObject object;
  object.emplace("config", config.toJSON());
  if (accessToken) object.emplace("access_token", *accessToken);
  if (version) object.emplace("version", *version);
  return object;
}

RealtimeJoinPayload RealtimeJoinPayload::fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath) {
  const JSONFieldReader reader(value, std::move(codingPath));
  // Braced initialisation evaluates left to right, so a bad "config" is reported before a bad
  // "access_token" or "version".
  return RealtimeJoinPayload{RealtimeJoinConfig::fromJSON(reader.require("config"), reader.pathTo("config")),
                             reader.optionalString("access_token"), reader.optionalString("version")};
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::RealtimeJoinPayload>::operator()(
    const pelk::realtime::RealtimeJoinPayload& value) const noexcept {
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, value.config);
  pelk::realtime::hashInto(seed, value.accessToken);
  pelk::realtime::hashInto(seed, value.version);
  return seed;
}
