#pragma once

#include <cstdint>
#include <unordered_set>

#include "Platform/Core/Result.h"
#include "Platform/Core/URLError.h"
#include "Sources/HTTPTypes/HTTPRequestMethod.h"
#include "Sources/Helpers/HTTPClientInterceptor.h"

namespace pelk::helpers {

// Repeats a request whose method may be repeated when its reply status or transport error is of
// a retryable kind, at most `retryLimit` attempts in all. Before attempt n + 1 it waits the whole
// seconds of base^n × scale on the library clock (_clock()), so 1, 2, 4 seconds with base 2 and
// scale 0.5; a cancelled wait returns the last outcome at once. After the last attempt a
// retryable status is an ordinary reply, and the last error is thrown as it is.
//
// Thread-safety: nothing changes after construction; any number of sends may run through one
// interceptor at once, each with its own attempt count.
class RetryRequestInterceptor : public HTTPClientInterceptor {
 public:
  using Methods = std::unordered_set<http_types::HTTPRequestMethod>;
  using StatusCodes = std::unordered_set<std::int64_t>;
  using ErrorCodes = std::unordered_set<core::URLError::Code>;
  // One attempt's reply, or its error.
  using Outcome = core::Result<HTTPResponse>;

  // Made once, on first use: DELETE, GET, HEAD, OPTIONS, PUT, TRACE (not POST or PATCH).
  static const Methods& defaultRetryableHTTPMethods();
  // 408, 500, 502, 503, 504.
  static const StatusCodes& defaultRetryableHTTPStatusCodes();
  // The eighteen transport failures that may pass (a lost connection, a host not reached, a
  // time-out, an unreadable reply, ...).
  static const ErrorCodes& defaultRetryableURLErrorCodes();

  // Throws std::invalid_argument when `exponentialBackoffBase` is below 2, or when a wait these
  // parameters allow is not a finite number of seconds above -1 whose whole seconds fit the
  // runtime's 64-bit nanoseconds (the largest is base^(retryLimit-1) × scale).
  RetryRequestInterceptor(std::int64_t retryLimit, std::uint64_t exponentialBackoffBase,
                          double exponentialBackoffScale = 0.5,
                          Methods retryableHTTPMethods = defaultRetryableHTTPMethods(),
                          StatusCodes retryableHTTPStatusCodes = defaultRetryableHTTPStatusCodes(),
                          ErrorCodes retryableErrorCodes = defaultRetryableURLErrorCodes());

  // interceptAttempt with attempt 1.
  core::awaitable<HTTPResponse> intercept(HTTPRequest request, Next next) const override;

  // Whether `outcome` of `request` calls for another attempt: never for a method outside the
  // set; for a reply, when its status is in the set; for an error, when it is a core::URLError
  // whose code is in the set.
  virtual bool shouldRetry(const HTTPRequest& request, const Outcome& outcome) const;

  // Sends `request` unchanged as attempt `attempt`, then waits and tries again or returns.
  virtual core::awaitable<HTTPResponse> interceptAttempt(HTTPRequest request, std::int64_t attempt, Next next) const;

  std::int64_t retryLimit() const noexcept { return retryLimit_; }
  std::uint64_t exponentialBackoffBase() const noexcept { return exponentialBackoffBase_; }
  double exponentialBackoffScale() const noexcept { return exponentialBackoffScale_; }
  const Methods& retryableHTTPMethods() const noexcept { return retryableHTTPMethods_; }
  const StatusCodes& retryableHTTPStatusCodes() const noexcept { return retryableHTTPStatusCodes_; }
  const ErrorCodes& retryableErrorCodes() const noexcept { return retryableErrorCodes_; }

 private:
  // The whole seconds to wait after attempt `attempt`.
  std::uint64_t waitSeconds(std::int64_t attempt) const;

  const std::int64_t retryLimit_;
  const std::uint64_t exponentialBackoffBase_;
  const double exponentialBackoffScale_;
  const Methods retryableHTTPMethods_;
  const StatusCodes retryableHTTPStatusCodes_;
  const ErrorCodes retryableErrorCodes_;
};

}  // namespace pelk::helpers
