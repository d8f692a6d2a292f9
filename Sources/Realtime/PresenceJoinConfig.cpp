/*
 * Gives PresenceJoinConfig its JSON form and a hash. fromJSON reads through a JSONFieldReader so
 * that errors name their path. The hash combines key, then enabled, the same fields that
 * operator== compares.
 */
#include "Sources/Realtime/PresenceJoinConfig.h"

#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"

namespace pelk::realtime {

helpers::JSONObject PresenceJoinConfig::toJSON() const {
  helpers::JSONObject object;
  object.emplace("key", key);
  object.emplace("enabled", enabled);
  return object;
}

PresenceJoinConfig PresenceJoinConfig::fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath) {
  const JSONFieldReader reader(value, std::move(codingPath));
  // A braced initialiser evaluates its elements left to right, so when both fields are bad the
  // error names "key".
  return PresenceJoinConfig{reader.requiredString("key"), reader.requiredBool("enabled")};
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::PresenceJoinConfig>::operator()(
    const pelk::realtime::PresenceJoinConfig& value) const noexcept {
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, value.key);
  pelk::realtime::hashInto(seed, value.enabled);
  return seed;
}
