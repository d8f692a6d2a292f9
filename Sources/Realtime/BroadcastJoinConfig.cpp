/*
 * Converts BroadcastJoinConfig to and from a JSON object, and hashes it over the same three fields
 * that the defaulted equality compares.
 */
#include "Sources/Realtime/BroadcastJoinConfig.h"

#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"

namespace pelk::realtime {

helpers::JSONObject BroadcastJoinConfig::toJSON() const {
  helpers::JSONObject object;
  object.emplace("ack", acknowledgeBroadcasts);
  object.emplace("self", receiveOwnBroadcasts);
  if (replay) object.emplace("replay", replay->toJSON());
  return object;
}

BroadcastJoinConfig BroadcastJoinConfig::fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath) {
  const JSONFieldReader reader(value, std::move(codingPath));
  BroadcastJoinConfig config;
  config.acknowledgeBroadcasts = reader.requiredBool("ack");
  config.receiveOwnBroadcasts = reader.requiredBool("self");
  // A "replay" that is absent or null leaves replay empty; a present one is decoded with the
  // coding path extended by "replay", so its errors name where they occur.
  if (const helpers::AnyJSON* replay = reader.find("replay"); replay != nullptr && !replay->isNil()) {
    config.replay = ReplayOption::fromJSON(*replay, reader.pathTo("replay"));
  }
  return config;
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::BroadcastJoinConfig>::operator()(
    const pelk::realtime::BroadcastJoinConfig& value) const noexcept {
  // Fields are folded in declaration order, so equal values give equal hashes.
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, value.acknowledgeBroadcasts);
  pelk::realtime::hashInto(seed, value.receiveOwnBroadcasts);
  pelk::realtime::hashInto(seed, value.replay);
  return seed;
}
