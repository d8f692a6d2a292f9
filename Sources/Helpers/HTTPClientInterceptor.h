#pragma once

#include <functional>

#include "Platform/Core/Asio.h"
#include "Sources/Helpers/HTTPRequest.h"
#include "Sources/Helpers/HTTPResponse.h"

namespace pelk::helpers {

// One link of HTTPClient's chain. intercept() receives the request and `next`, the rest of the
// chain; it may change the request before passing it on, call `next` once, several times or not
// at all, and change the response or the error that comes back.
//
// Thread-safety: one interceptor serves every send of its client at once, from any thread, so
// intercept() must be safe to call concurrently.
class HTTPClientInterceptor {
 public:
  using Next = std::function<core::awaitable<HTTPResponse>(HTTPRequest)>;

  virtual ~HTTPClientInterceptor() = default;

  virtual core::awaitable<HTTPResponse> intercept(HTTPRequest request, Next next) const = 0;
};

}  // namespace pelk::helpers
