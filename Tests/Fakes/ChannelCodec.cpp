/*
 * Converts channel messages between the object and array wire forms with nlohmann::json. Decoding
 * never throws and gives none at the first field of the wrong kind, while references may be
 * missing, null or strings.
 */
#include "Tests/Fakes/ChannelCodec.h"

namespace pelk::fakes {

namespace {

using nlohmann::json;

// True when the key holds a usable reference (or none); false when it holds another kind.
bool readReference(const json& object, const char* key, std::optional<std::string>& out) {
  auto found = object.find(key);
  // A missing key and an explicit null both leave the reference absent, and both count as success.
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// The same for an array position.
bool readReference(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// The array form needs a slot for every reference, so an absent one is written as JSON null.
json referenceOrNull(const std::optional<std::string>& reference) { return reference ? json(*reference) : json(); }

std::optional<ChannelMessage> decodeArray(const json& array) {
  // The older client always sends all five; a server that reads what it expects rejects the rest.
  if (!array.is_array() || array.size() != 5) return std::nullopt;
  ChannelMessage message;
  // Positions 0 and 1 are join_ref and ref, followed by topic, event and payload.
  if (!readReference(array[0], message.joinRef) || !readReference(array[1], message.ref)) return std::nullopt;
  if (!array[2].is_string() || !array[3].is_string() || !array[4].is_object()) return std::nullopt;
  message.topic = array[2].get<std::string>();
  message.event = array[3].get<std::string>();
  // The payload stays JSON, copied whole and never interpreted.
  message.payload = array[4];
  return message;
}

}  // namespace

std::optional<ChannelWireFormat> wireFormatForVersion(std::optional<std::string_view> vsn) {
  // Example: no vsn or "1.0.0" gives object, "2.0.0" gives array, and "3.0.0" gives none.
  if (!vsn || *vsn == "1.0.0") return ChannelWireFormat::object;
  if (*vsn == "2.0.0") return ChannelWireFormat::array;
  return std::nullopt;
}

std::string encode(const ChannelMessage& message, ChannelWireFormat format) {
  if (format == ChannelWireFormat::array) {
    return json::array({referenceOrNull(message.joinRef), referenceOrNull(message.ref), message.topic, message.event,
                        message.payload})
        .dump();
  }
  json object = json::object();
  if (message.joinRef) object["join_ref"] = *message.joinRef;
  if (message.ref) object["ref"] = *message.ref;
  object["topic"] = message.topic;
  object["event"] = message.event;
  object["payload"] = message.payload;
  return object.dump();
}

std::optional<ChannelMessage> decode(std::string_view text, ChannelWireFormat format) {
  // With exceptions off, malformed text parses to a discarded value that is neither an array nor
  // an object, so either branch rejects it.
  json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (format == ChannelWireFormat::array) return decodeArray(object);
  if (!object.is_object()) return std::nullopt;
  ChannelMessage message;
  if (!readReference(object, "join_ref", message.joinRef)) return std::nullopt;
  if (!readReference(object, "ref", message.ref)) return std::nullopt;
  auto topic = object.find("topic");
  auto event = object.find("event");
  auto payload = object.find("payload");
  // Topic, event and payload must each be present and of the right kind; any extra keys are
  // ignored.
  if (topic == object.end() || !topic->is_string()) return std::nullopt;
  if (event == object.end() || !event->is_string()) return std::nullopt;
  if (payload == object.end() || !payload->is_object()) return std::nullopt;
  message.topic = topic->get<std::string>();
  message.event = event->get<std::string>();
  message.payload = *payload;
  return message;
}

}  // namespace pelk::fakes
