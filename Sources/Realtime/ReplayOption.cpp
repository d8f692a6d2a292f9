/*
 * Converts a ReplayOption to and from its JSON object, and hashes it from both fields so that
 * equal values hash alike.
 */
#include "Sources/Realtime/ReplayOption.h"

#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"

namespace pelk::realtime {

helpers::JSONObject ReplayOption::toJSON() const {
  helpers::JSONObject object;
  object.emplace("since", since);
  // An absent limit writes no key at all, rather than a null.
  if (limit) object.emplace("limit", *limit);
  return object;
}

ReplayOption ReplayOption::fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath) {
  const JSONFieldReader reader(value, std::move(codingPath));
  // Reading the fields, and reporting where a bad one sits, is left to JSONFieldReader with the
  // given codingPath.
  return ReplayOption{reader.requiredInt64("since"), reader.optionalInt64("limit")};
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::ReplayOption>::operator()(const pelk::realtime::ReplayOption& value) const noexcept {
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, value.since);
  pelk::realtime::hashInto(seed, value.limit);
  return seed;
}
