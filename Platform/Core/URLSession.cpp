#include "Platform/Core/URLSession.h"

#include "Platform/Core/URLError.h"

namespace pelk::core {

std::shared_ptr<URLSession> URLSession::shared() {
  static const auto session = std::make_shared<URLSession>();
  return session;
}

URLSession::URLSession() = default;

awaitable<URLResponse> URLSession::data(URLRequest) {
  throw URLError(URLError::Code::other, "not implemented yet");
  co_return URLResponse{};
}

}  // namespace pelk::core
