#pragma once

#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"

namespace pelk::realtime {

// The JSON body of a broadcast sent over HTTP: {"messages": [{"topic", "event", "payload",
// "private"}, ...]}, every key always written. Encoded only.
struct BroadcastMessagePayload {
  struct Message {
    std::string topic;
    std::string event;
    helpers::JSONObject payload;
    bool isPrivate = false;

    friend bool operator==(const Message&, const Message&) = default;
  };

  std::vector<Message> messages;

  helpers::JSONObject toJSON() const;

  friend bool operator==(const BroadcastMessagePayload&, const BroadcastMessagePayload&) = default;
};

}  // namespace pelk::realtime
