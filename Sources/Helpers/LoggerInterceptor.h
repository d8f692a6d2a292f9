#pragma once

#include <memory>

#include "Sources/Helpers/HTTPClientInterceptor.h"
#include "Sources/Helpers/LibraryLogger.h"

namespace pelk::helpers {

// Logs each request and its response or failure through a library logger, at verbose (error for
// a failure). Every line of one request carries the same fresh "requestID" in its context: it is
// merged into the task's logger context while the rest of the chain runs, so lines logged further
// in carry it too. Bodies are shown as pretty-printed JSON with sorted keys when they are a JSON
// object or array, else as their UTF-8 text, "<none>" when absent and "<failed>" when neither.
//
// Holds nothing mutable: one interceptor serves any number of concurrent sends, each with its
// own id. The logger must be safe to call from any thread.
class LoggerInterceptor final : public HTTPClientInterceptor {
 public:
  explicit LoggerInterceptor(std::shared_ptr<const LibraryLogger> logger);

  const std::shared_ptr<const LibraryLogger>& logger() const noexcept { return logger_; }

  // Calls `next` exactly once; passes its response or error on unchanged.
  core::awaitable<HTTPResponse> intercept(HTTPRequest request, Next next) const override;

 private:
  std::shared_ptr<const LibraryLogger> logger_;
};

}  // namespace pelk::helpers
