#pragma once

#include "Sources/HTTPTypes/HTTPField.h"

namespace pelk::helpers {

// Field names of the backend's own headers, each made once on first use (thread-safe) and kept
// for the process.

// "X-Client-Info": the client library's name and version.
const http_types::HTTPField::Name& xClientInfo();
// "x-region".
const http_types::HTTPField::Name& xRegion();
// "x-relay-error".
const http_types::HTTPField::Name& xRelayError();

}  // namespace pelk::helpers
