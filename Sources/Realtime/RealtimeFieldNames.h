#pragma once

#include "Sources/HTTPTypes/HTTPField.h"

namespace pelk::realtime {

// "apiKey": the header that carries the project's API key on the websocket handshake. Made once
// on first use (thread-safe) and kept for the process.
const http_types::HTTPField::Name& apiKey();

}  // namespace pelk::realtime
