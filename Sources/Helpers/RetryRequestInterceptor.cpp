#include "Sources/Helpers/RetryRequestInterceptor.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Sources/Helpers/SharedClock.h"

namespace pelk::helpers {

namespace {

using Code = core::URLError::Code;

// The longest wait the runtime's clocks can hold: its durations are signed 64-bit nanoseconds.
constexpr double maximumWaitSeconds =
    static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);

double wait(std::uint64_t base, double scale, std::int64_t attempt) {
  return std::pow(static_cast<double>(base), static_cast<double>(attempt)) * scale;
}

}  // namespace

const RetryRequestInterceptor::Methods& RetryRequestInterceptor::defaultRetryableHTTPMethods() {
  using Method = http_types::HTTPRequestMethod;
  // Never destroyed: sends on other threads may read it while the process exits.
  static const auto* methods =
      new Methods{Method::delete_(), Method::get(), Method::head(), Method::options(), Method::put(), Method::trace()};
  return *methods;
}

const RetryRequestInterceptor::StatusCodes& RetryRequestInterceptor::defaultRetryableHTTPStatusCodes() {
  static const auto* codes = new StatusCodes{408, 500, 502, 503, 504};
  return *codes;
}

const RetryRequestInterceptor::ErrorCodes& RetryRequestInterceptor::defaultRetryableURLErrorCodes() {
  static const auto* codes = new ErrorCodes{
      Code::backgroundSessionInUseByAnotherProcess,
      Code::backgroundSessionWasDisconnected,
      Code::badServerResponse,
      Code::callIsActive,
      Code::cannotConnectToHost,
      Code::cannotFindHost,
      Code::cannotLoadFromNetwork,
      Code::dataNotAllowed,
      Code::dnsLookupFailed,
      Code::downloadDecodingFailedMidStream,
      Code::downloadDecodingFailedToComplete,
      Code::internationalRoamingOff,
      Code::networkConnectionLost,
      Code::notConnectedToInternet,
      Code::secureConnectionFailed,
      Code::serverCertificateHasBadDate,
      Code::serverCertificateNotYetValid,
      Code::timedOut,
  };
  return *codes;
}

RetryRequestInterceptor::RetryRequestInterceptor(std::int64_t retryLimit, std::uint64_t exponentialBackoffBase,
                                                 double exponentialBackoffScale, Methods retryableHTTPMethods,
                                                 StatusCodes retryableHTTPStatusCodes, ErrorCodes retryableErrorCodes)
    : retryLimit_(retryLimit),
      exponentialBackoffBase_(exponentialBackoffBase),
      exponentialBackoffScale_(exponentialBackoffScale),
      retryableHTTPMethods_(std::move(retryableHTTPMethods)),
      retryableHTTPStatusCodes_(std::move(retryableHTTPStatusCodes)),
      retryableErrorCodes_(std::move(retryableErrorCodes)) {
  // A base of 0 or 1 would not grow, and would make every wait the same (or none).
  if (exponentialBackoffBase_ < 2) throw std::invalid_argument("exponentialBackoffBase must be at least 2");
  // Waits grow with the attempt (in size, whatever the sign of the scale), so the last one, before
  // attempt retryLimit, is the one to check. Without a second attempt there is no wait.
  if (retryLimit_ >= 2) {
    const double largest = wait(exponentialBackoffBase_, exponentialBackoffScale_, retryLimit_ - 1);
    if (!std::isfinite(largest) || largest <= -1 || std::trunc(largest) > maximumWaitSeconds) {
      throw std::invalid_argument("The retry waits exceed what a clock can hold");
    }
  }
}

std::uint64_t RetryRequestInterceptor::waitSeconds(std::int64_t attempt) const {
  const double seconds = std::trunc(wait(exponentialBackoffBase_, exponentialBackoffScale_, attempt));
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

core::awaitable<HTTPResponse> RetryRequestInterceptor::intercept(HTTPRequest request, Next next) const {
  auto first = interceptAttempt(std::move(request), 1, std::move(next));
  co_return co_await std::move(first);
}

bool RetryRequestInterceptor::shouldRetry(const HTTPRequest& request, const Outcome& outcome) const {
  if (!retryableHTTPMethods_.contains(request.method)) return false;
  if (outcome.isSuccess()) return retryableHTTPStatusCodes_.contains(outcome.value().statusCode);
  try {
    std::rethrow_exception(outcome.error());
  } catch (const core::URLError& error) {
    return retryableErrorCodes_.contains(error.code());
  } catch (...) {
    return false;
  }
}

core::awaitable<HTTPResponse> RetryRequestInterceptor::interceptAttempt(HTTPRequest request, std::int64_t attempt,
                                                                        Next next) const {
  std::optional<Outcome> outcome;
  try {
    auto sent = next(request);
    HTTPResponse response = co_await std::move(sent);
    outcome.emplace(Outcome::success(std::move(response)));
  } catch (...) {
    outcome.emplace(Outcome::failure(std::current_exception()));
  }

  if (attempt < retryLimit_ && shouldRetry(request, *outcome)) {
    // No wait is no sleep: a test clock would otherwise hold even a zero-length sleep until it
    // is advanced.
    if (const std::uint64_t seconds = waitSeconds(attempt); seconds > 0) {
      const std::shared_ptr<_Clock> clock = _clock();
      try {
        auto sleeping = clock->sleep(static_cast<double>(seconds));
        co_await std::move(sleeping);
      } catch (const core::CancellationError&) {
        // Checked just below, like a cancellation that came after the wait.
      }
    }
    if (!core::isCancelled()) {
      auto again = interceptAttempt(std::move(request), attempt + 1, std::move(next));
      co_return co_await std::move(again);
    }
  }
  co_return outcome->get();
}

}  // namespace pelk::helpers
