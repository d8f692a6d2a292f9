#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/URLRequest.h"
#include "Platform/Core/URLResponse.h"
#include "Sources/Helpers/HTTPClientInterceptor.h"
#include "Sources/Helpers/HTTPClientType.h"

namespace pelk::helpers {

// Sends requests through an ordered chain of interceptors and then through a fetch function.
// The first interceptor sees the request first and the response (or error) last; the innermost
// step builds the transport request (HTTPRequest::urlRequest), awaits the fetch and reads its
// reply. A fetch error passes out unchanged through the interceptors; a fetch that gives no HTTP
// reply ends in core::URLError badServerResponse.
//
// Holds nothing but its two fixed parts, so any number of sends may run at once, on any tasks;
// the fetch and the interceptors are shared by all of them and must be safe to call
// concurrently. The client must outlive the sends it starts.
class HTTPClient final : public HTTPClientType {
 public:
  // What a fetch gives: the body, and the transport's reply, which is null when the exchange
  // gave no HTTP reply.
  struct FetchResult {
    std::string data;
    std::shared_ptr<const core::URLResponse> response;
  };
  using Fetch = std::function<core::awaitable<FetchResult>(core::URLRequest)>;
  using Interceptors = std::vector<std::shared_ptr<const HTTPClientInterceptor>>;

  // The shared URL session's transfer (core::URLSession::shared()), cancelled with the awaiting
  // task; its transport failures are core::URLError.
  static Fetch defaultFetch();

  HTTPClient(Fetch fetch, Interceptors interceptors);

  core::awaitable<HTTPResponse> send(HTTPRequest request) override;

  const Fetch& fetch() const noexcept { return fetch_; }
  const Interceptors& interceptors() const noexcept { return interceptors_; }

 private:
  const Fetch fetch_;
  const Interceptors interceptors_;
};

}  // namespace pelk::helpers
