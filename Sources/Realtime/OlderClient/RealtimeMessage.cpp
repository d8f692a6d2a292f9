/*
 * Reads received frames into RealtimeMessage values and answers questions about their payload
 * without changing it. fromFrame accepts only an array and hands its elements to fromArray, which
 * checks the first five positions before building the message. payload() and status() look up keys
 * in the raw payload.
 */
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

helpers::JSONObject RealtimeMessage::payload() const {
  auto found = rawPayload.find("response");
  if (found != rawPayload.end()) {
    // A "response" that is not an object falls through to the whole payload. For example,
    // {"status":"ok","response":"x"} is returned as it is.
    if (const helpers::JSONObject* response = found->second.objectIfPresent()) return *response;
  }
  return rawPayload;
}

std::optional<PushStatus> RealtimeMessage::status() const {
  auto found = rawPayload.find("status");
  if (found == rawPayload.end()) return std::nullopt;
  const std::string* text = found->second.stringIfPresent();
  // A status that is not a string reads as none. A string status is whatever pushStatusFromString
  // makes of it.
  if (text == nullptr) return std::nullopt;
  return pushStatusFromString(*text);
}

std::optional<RealtimeMessage> RealtimeMessage::fromArray(const helpers::JSONArray& elements) {
  if (elements.size() < 5) return std::nullopt;
  std::optional<std::string> joinRef;
  if (const std::string* text = elements[0].stringIfPresent()) joinRef = *text;
  std::string ref;
  if (const std::string* text = elements[1].stringIfPresent()) ref = *text;
  const std::string* topic = elements[2].stringIfPresent();
  const std::string* event = elements[3].stringIfPresent();
  const helpers::JSONObject* payload = elements[4].objectIfPresent();
  if (topic == nullptr || event == nullptr || payload == nullptr) return std::nullopt;
  // The topic, event and payload are copied, since the array is only borrowed.
  return RealtimeMessage(std::move(ref), std::move(joinRef), *topic, *event, *payload);
}

std::optional<RealtimeMessage> RealtimeMessage::fromFrame(const helpers::AnyJSON& frame) {
  const helpers::JSONArray* elements = frame.arrayIfPresent();
  if (elements == nullptr) return std::nullopt;
  return fromArray(*elements);
}

}  // namespace pelk::realtime::older
