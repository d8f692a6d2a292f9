#include "Sources/Helpers/HTTPClient.h"

#include <utility>

#include "Platform/Core/URLError.h"
#include "Platform/Core/URLSession.h"

namespace pelk::helpers {

namespace {

core::awaitable<HTTPClient::FetchResult> fetchOnSharedSession(core::URLRequest request) {
  const std::shared_ptr<core::URLSession> session = core::URLSession::shared();
  auto transfer = session->data(std::move(request));
  core::URLResponse received = co_await std::move(transfer);
  auto response = std::make_shared<core::URLResponse>(std::move(received));
  // The body travels once, as the fetch's data; the reply keeps the rest.
  std::string data = std::move(response->body);
  response->body.clear();
  co_return HTTPClient::FetchResult{std::move(data), std::move(response)};
}

// The innermost step. Each step is a coroutine of its own taking its parts by value, so that it
// never depends on the lifetime of the std::function that started it.
core::awaitable<HTTPResponse> terminalStep(HTTPClient::Fetch fetch, HTTPRequest request) {
  auto transfer = fetch(request.urlRequest());
  HTTPClient::FetchResult result = co_await std::move(transfer);
  if (!result.response) {
    throw core::URLError(core::URLError::Code::badServerResponse, "The server's reply is not an HTTP reply");
  }
  co_return HTTPResponse(std::move(result.data), std::move(result.response));
}

core::awaitable<HTTPResponse> interceptorStep(std::shared_ptr<const HTTPClientInterceptor> interceptor,
                                              HTTPRequest request, HTTPClientInterceptor::Next next) {
  auto intercepted = interceptor->intercept(std::move(request), std::move(next));
  co_return co_await std::move(intercepted);
}

}  // namespace

HTTPClient::Fetch HTTPClient::defaultFetch() { return &fetchOnSharedSession; }

HTTPClient::HTTPClient(Fetch fetch, Interceptors interceptors)
    : fetch_(std::move(fetch)), interceptors_(std::move(interceptors)) {}

core::awaitable<HTTPResponse> HTTPClient::send(HTTPRequest request) {
  HTTPClientInterceptor::Next chain = [fetch = fetch_](HTTPRequest request) {
    return terminalStep(fetch, std::move(request));
  };
  for (auto it = interceptors_.rbegin(); it != interceptors_.rend(); ++it) {
    chain = [interceptor = *it, next = std::move(chain)](HTTPRequest request) {
      return interceptorStep(interceptor, std::move(request), next);
    };
  }
  auto outermost = chain(std::move(request));
  co_return co_await std::move(outermost);
}

}  // namespace pelk::helpers

