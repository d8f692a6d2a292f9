#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Tests/Fakes/ChannelMessage.h"

namespace pelk::fakes {

// The wire forms of a channel message: the object form of vsn "1.0.0" (the current client) and
// the array form of vsn "2.0.0" (the older client). The server never shapes frames itself.
enum class ChannelWireFormat { object, array };

// The form a client asks for with its "vsn" query item; absent: a version this server does not speak.
// No "vsn" at all means the object form, as older clients send none.
std::optional<ChannelWireFormat> wireFormatForVersion(std::optional<std::string_view> vsn);

// Object form: {"join_ref", "ref", "topic", "event", "payload"}; absent references are left out.
// Array form: [join_ref, ref, topic, event, payload]; absent references are null.
std::string encode(const ChannelMessage& message, ChannelWireFormat format);

// Absent when the text is not JSON of the form's shape (an object; an array of exactly five),
// or the topic or event is not a string, or the payload is not an object. A null or missing
// reference decodes as absent; a reference of another kind is rejected.
std::optional<ChannelMessage> decode(std::string_view text, ChannelWireFormat format);

}  // namespace pelk::fakes
