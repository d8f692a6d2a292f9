/*
 * Gives the wire message its JSON form and its derived views. toJSON and fromJSON map between the
 * struct and a JSON object. encode and decode wrap them with the shared AnyJSON coders for frame
 * text, and the nlohmann serializer routes through the same two, so every coder yields the same
 * shape. eventType and status read the event text and the payload's "status" without throwing.
 */
#include "Sources/Realtime/RealtimeMessageV2.h"

#include <array>
#include <utility>

#include "Sources/Realtime/HashCombine.h"
#include "Sources/Realtime/JSONFieldReader.h"
#include "Sources/Realtime/RealtimeEventName.h"

namespace pelk::realtime {

namespace {

using EventType = RealtimeMessageV2::EventType;

// Checked in this order; the first equal text wins.
constexpr std::array<std::pair<std::string_view, EventType>, 8> eventTypes = {{
    {event_name::system, EventType::system},
    {event_name::postgresChanges, EventType::postgresChanges},
    {event_name::broadcast, EventType::broadcast},
    {event_name::close, EventType::close},
    {event_name::error, EventType::error},
    {event_name::presenceDiff, EventType::presenceDiff},
    {event_name::presenceState, EventType::presenceState},
    {event_name::reply, EventType::reply},
}};

}  // namespace

std::optional<EventType> RealtimeMessageV2::eventType() const {
  // A linear scan over eight entries. An event such as "heartbeat" or "access_token" matches none
  // and gives no type.
  for (const auto& [text, type] : eventTypes) {
    if (text == event) return type;
  }
  return std::nullopt;
}

// A "status" that is absent or not a string yields none before pushStatusFromString is consulted,
// so a numeric status never reaches it.
std::optional<PushStatus> RealtimeMessageV2::status() const {
  auto found = payload.find("status");
  if (found == payload.end()) return std::nullopt;
  const std::string* text = found->second.stringIfPresent();
  if (text == nullptr) return std::nullopt;
  return pushStatusFromString(*text);
}

helpers::JSONObject RealtimeMessageV2::toJSON() const {
  helpers::JSONObject object;
  if (joinRef) object.emplace("join_ref", *joinRef);
  if (ref) object.emplace("ref", *ref);
  object.emplace("topic", topic);
  object.emplace("event", event);
  object.emplace("payload", payload);
  return object;
}

RealtimeMessageV2 RealtimeMessageV2::fromJSON(const helpers::AnyJSON& value) {
  const JSONFieldReader reader(value);
  // Function arguments are evaluated in an unspecified order, so when several fields are wrong,
  // which one the thrown error names is not fixed.
  return RealtimeMessageV2(reader.optionalString("join_ref"), reader.optionalString("ref"),
                           reader.requiredString("topic"), reader.requiredString("event"),
                           reader.requiredObject("payload"));
}

RealtimeMessageV2 RealtimeMessageV2::decode(std::string_view text) {
  const helpers::AnyJSON value = helpers::AnyJSON::decoder().decodeValue(text);
  return fromJSON(value);
}

std::string RealtimeMessageV2::encode() const {
  return helpers::AnyJSON::encoder().encode(helpers::AnyJSON(toJSON()));
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::RealtimeMessageV2>::operator()(
    const pelk::realtime::RealtimeMessageV2& message) const noexcept {
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, message.joinRef);
  pelk::realtime::hashInto(seed, message.ref);
  pelk::realtime::hashInto(seed, message.topic);
  pelk::realtime::hashInto(seed, message.event);
  // Wrapping the payload in AnyJSON lets it go through the same hashInto used for other JSON
  // values.
  pelk::realtime::hashInto(seed, pelk::helpers::AnyJSON(message.payload));
  return seed;
}

void nlohmann::adl_serializer<pelk::realtime::RealtimeMessageV2>::to_json(
    nlohmann::json& json, const pelk::realtime::RealtimeMessageV2& message) {
  // Goes through toJSON, so references left out there are also left out of the nlohmann output
  // rather than written as null.
  json = pelk::helpers::AnyJSON(message.toJSON()).value();
}

pelk::realtime::RealtimeMessageV2 nlohmann::adl_serializer<pelk::realtime::RealtimeMessageV2>::from_json(
    const nlohmann::json& json) {
  return pelk::realtime::RealtimeMessageV2::fromJSON(pelk::helpers::AnyJSON::fromUntyped(json));
}
