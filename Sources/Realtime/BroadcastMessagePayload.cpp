/*
 * Encodes a batch of broadcasts as one "messages" array, in the order the messages are held, each
 * message becoming an object that always has all four keys.
 */
#include "Sources/Realtime/BroadcastMessagePayload.h"

namespace pelk::realtime {

helpers::JSONObject BroadcastMessagePayload::toJSON() const {
  helpers::JSONArray array;
  array.reserve(messages.size());
  for (const Message& message : messages) {
    // isPrivate is written under the key "private".
    array.emplace_back(helpers::JSONObject{{"topic", message.topic},
                                           {"event", message.event},
                                           {"payload", message.payload},
                                           {"private", message.isPrivate}});
  }
  return helpers::JSONObject{{"messages", std::move(array)}};
}

}  // namespace pelk::realtime
