#pragma once

#include <optional>
#include <string>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/PushStatus.h"

namespace pelk::realtime::older {

// One frame as the older client receives it. On the wire a frame is the JSON array
// [join_ref, ref, topic, event, payload]: the references are strings or null, topic and event
// strings, the payload an object.
//
// A plain value; safe to copy between threads.
struct RealtimeMessage {
  // The message reference; "" when the frame carries none.
  std::string ref;
  // The join reference of the channel incarnation the message belongs to.
  std::optional<std::string> joinRef;
  // "realtime:" and the channel name, or "phoenix" for the socket's own traffic.
  std::string topic;
  std::string event;
  helpers::JSONObject rawPayload;

  RealtimeMessage() = default;
  RealtimeMessage(std::string ref, std::optional<std::string> joinRef, std::string topic, std::string event,
                  helpers::JSONObject rawPayload)
      : ref(std::move(ref)),
        joinRef(std::move(joinRef)),
        topic(std::move(topic)),
        event(std::move(event)),
        rawPayload(std::move(rawPayload)) {}

  // A reply wraps what it answers as {"status": ..., "response": {...}}: the response object
  // when "response" holds one, otherwise the whole raw payload.
  helpers::JSONObject payload() const;
  // The raw payload's "status" when it is exactly "ok", "error" or "timeout".
  std::optional<PushStatus> status() const;

  // From the elements of a decoded frame (null stands for an absent value). None when there are
  // fewer than five, or the topic or event is not a string, or the payload not an object;
  // elements after the fifth are ignored. A join reference that is not a string reads as none
  // and a reference that is not a string as "": neither rejects the frame.
  static std::optional<RealtimeMessage> fromArray(const helpers::JSONArray& elements);
  // The same from a whole decoded frame; none when it is not an array.
  static std::optional<RealtimeMessage> fromFrame(const helpers::AnyJSON& frame);

  friend bool operator==(const RealtimeMessage&, const RealtimeMessage&) = default;
};

}  // namespace pelk::realtime::older
