#pragma once

#include <memory>

#include "Platform/Core/Asio.h"
#include "Platform/Core/URLRequest.h"
#include "Platform/Core/URLResponse.h"

namespace pelk::core {

// HTTP(S) requests over libcurl. Each transfer runs on the blocking executor; the awaiting task
// resumes on its own executor.
//
// - TLS is always verified against the system's certificate store; HTTP/1.1 or HTTP/2 as the
//   server offers.
// - Time-out: URLRequest::timeout bounds the connection and the whole exchange, redirects
//   included; on expiry URLError timedOut is thrown.
// - Redirects (301, 302, 303, 307, 308) are followed here, at most 10, rather than by curl, so
//   that "Authorization" and "Cookie" never travel to another origin (scheme, host, port).
//   301 and 302 turn a POST, and 303 anything but GET and HEAD, into a GET without a body.
// - Cancelling the awaiting task aborts the transfer at once and throws CancellationError.
// - Transport failures throw URLError; HTTP error statuses are ordinary replies.
//
// Thread-safety: data() may be called from any task on any executor, concurrently. The shared()
// instance is never destroyed, so tasks may still use it while the process exits.
class URLSession {
 public:
  static std::shared_ptr<URLSession> shared();

  URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  awaitable<URLResponse> data(URLRequest request);
};

}  // namespace pelk::core
