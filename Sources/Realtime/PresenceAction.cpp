/*
 * Builds the presence action for one message. A state message's whole payload becomes the joins.
 * Any other message has its "joins" and "leaves" members decoded separately, and each member's key
 * becomes the root of its error paths.
 */
#include "Sources/Realtime/PresenceAction.h"

#include "Sources/Realtime/JSONFieldReader.h"
#include "Sources/Realtime/RealtimeEventName.h"

namespace pelk::realtime {

namespace {

PresenceMap mapOrEmpty(const helpers::JSONObject& payload, const char* key) {
  auto found = payload.find(key);
  if (found == payload.end()) return {};
  // A member that is present but not an object, such as an array, throws typeMismatch at "joins"
  // or "leaves" instead of counting as empty.
  if (const helpers::JSONObject* object = found->second.objectIfPresent()) return decodePresenceMap(*object, {key});
  throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {key},
                            "Expected to decode Dictionary<String, Any> but found " + jsonKindName(found->second) +
                                " instead.");
}

}  // namespace

PresenceActionImpl decodePresenceAction(const RealtimeMessageV2& message) {
  if (message.event == event_name::presenceState) {
    return PresenceActionImpl(decodePresenceMap(message.payload), {}, message);
  }
  PresenceMap joins = mapOrEmpty(message.payload, "joins");
  PresenceMap leaves = mapOrEmpty(message.payload, "leaves");
  return PresenceActionImpl(std::move(joins), std::move(leaves), message);
}

}  // namespace pelk::realtime
