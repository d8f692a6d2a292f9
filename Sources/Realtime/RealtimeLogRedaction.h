#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// What the realtime client writes to its logger about secrets: never the secret itself.

// `text` with the value of every "apikey=" query item shown as "<redacted>" (an endpoint URL, or
// an error text that quotes one).
std::string redactingAPIKey(std::string_view text);

// The message's textual form for a log line, every "access_token" member of its payload (at any
// depth) shown as "<redacted>".
std::string redactedDescription(const RealtimeMessageV2& message);

// An error's text for a log line ("<none>" for no error), with any API key in it redacted.
std::string redactedDescription(const std::exception_ptr& error);

}  // namespace pelk::realtime
