#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/PushStatus.h"

namespace pelk::realtime {

// One channel-protocol message in object form: exactly what one websocket text frame holds.
//
// A plain value; equality and hashing cover all five fields (the payload as a JSON object, so
// member order does not matter). Safe to copy between threads.
struct RealtimeMessageV2 {
  enum class EventType { system, postgresChanges, broadcast, close, error, presenceDiff, presenceState, reply };

  std::optional<std::string> joinRef;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  helpers::JSONObject payload;

  RealtimeMessageV2() = default;
  RealtimeMessageV2(std::optional<std::string> joinRef, std::optional<std::string> ref, std::string topic,
                    std::string event, helpers::JSONObject payload)
      : joinRef(std::move(joinRef)),
        ref(std::move(ref)),
        topic(std::move(topic)),
        event(std::move(event)),
        payload(std::move(payload)) {}

  // By exact event text; none for an event the client does not dispatch on.
  std::optional<EventType> eventType() const;
  // The reply status in the payload's "status", when it is exactly one of the three texts.
  std::optional<PushStatus> status() const;

  // Messages are their own raw message (records derived from one hand back their source).
  const RealtimeMessageV2& rawMessage() const noexcept { return *this; }

  // The JSON object of the frame: references only when present, never as null.
  helpers::JSONObject toJSON() const;
  // From a decoded JSON value. Throws core::DecodingError: not an object, "topic"/"event" not
  // text, "payload" not an object, a reference neither text nor null. Unknown keys are ignored.
  static RealtimeMessageV2 fromJSON(const helpers::AnyJSON& value);
  // From one frame's text, the entry point for anything read off the wire. Throws
  // core::DecodingError, also for text that is not JSON.
  static RealtimeMessageV2 decode(std::string_view text);
  // The frame's text.
  std::string encode() const;

  friend bool operator==(const RealtimeMessageV2&, const RealtimeMessageV2&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::RealtimeMessageV2> {
  std::size_t operator()(const pelk::realtime::RealtimeMessageV2& message) const noexcept;
};

// So the message codes through the shared coders (JSONObject::from, AnyJSON::decode).
template <>
struct nlohmann::adl_serializer<pelk::realtime::RealtimeMessageV2> {
  static void to_json(nlohmann::json& json, const pelk::realtime::RealtimeMessageV2& message);
  static pelk::realtime::RealtimeMessageV2 from_json(const nlohmann::json& json);
};
