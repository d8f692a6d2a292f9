#pragma once

#include "Platform/Core/Asio.h"
#include "Sources/Helpers/HTTPRequest.h"
#include "Sources/Helpers/HTTPResponse.h"

namespace pelk::helpers {

// What sends the client libraries' HTTP requests (HTTPClient, or a test's double).
//
// Thread-safety: send may be called from any task, concurrently; cancelling the calling task
// cancels the request.
class HTTPClientType {
 public:
  virtual ~HTTPClientType() = default;

  // The reply, whatever its status; throws the transport's error (core::URLError) or whatever
  // else stops the request on its way.
  virtual core::awaitable<HTTPResponse> send(HTTPRequest request) = 0;
};

}  // namespace pelk::helpers
