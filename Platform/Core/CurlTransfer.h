#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "Platform/Core/URLRequest.h"
#include "Platform/Core/URLResponse.h"

namespace pelk::core {

// One HTTP exchange (no redirects followed) over a libcurl easy handle driven by its own multi
// handle, so that cancel() can wake the transfer from another thread and end it at once.
//
// Thread-safety: perform() blocks its thread and is called once; cancel() may be called from any
// thread at any time, before, during or after perform().
class CurlTransfer {
 public:
  CurlTransfer();
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Sends `request` to its URL and returns the reply, whatever its status. A POST, PUT or PATCH
  // without a body goes with an empty one ("Content-Length: 0"). `timeout` bounds connecting and
  // the whole exchange. Throws URLError on transport failure and
  // CancellationError once cancel() has been called.
  URLResponse perform(const URLRequest& request, std::chrono::milliseconds timeout);

  void cancel() noexcept;

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace pelk::core
