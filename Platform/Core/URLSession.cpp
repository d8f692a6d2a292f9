#include "Platform/Core/URLSession.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CurlTransfer.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Core/URLError.h"

namespace pelk::core {

namespace {

constexpr int maximumRedirects = 10;

struct URLHandleDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

std::string lowercased(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// An absolute http(s) URL parsed by curl's own parser, the one the transfer will use.
URLHandle parseHTTPURL(const std::string& text, const std::string* base = nullptr) {
  URLHandle url(curl_url());
  if (!url) return nullptr;
  if (base && curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return nullptr;
  // With a base set, a relative reference resolves against it, as a redirect's Location may be.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme || (lowercased(*scheme) != "http" && lowercased(*scheme) != "https")) return nullptr;
  return url;
}

using Origin = std::tuple<std::string, std::string, std::string>;

Origin originOf(CURLU* url) {
  return {lowercased(part(url, CURLUPART_SCHEME).value_or("")), lowercased(part(url, CURLUPART_HOST).value_or("")),
          part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// What browsers do: 303 asks for a GET of the new resource; 301 and 302 do so for a POST only
// (for historical reasons). 307 and 308 repeat the request as it was.
bool becomesGet(long status, const std::string& method) {
  if (status == 303) return method != "GET" && method != "HEAD";
  return (status == 301 || status == 302) && method == "POST";
}

// Runs one exchange on the blocking executor; the caller's cancellation aborts it.
//
// The lambda handed to withContinuation captures by reference only: g++ 12 mishandles class
// objects captured by value into a temporary lambda that is passed to a coroutine. The job it
// posts is made in an ordinary function body, where copies are safe.
awaitable<URLResponse> performOnce(const URLRequest& request, std::chrono::milliseconds timeout) {
  auto transfer = std::make_shared<CurlTransfer>();
  const auto registration = onCancel([transfer] { transfer->cancel(); });
  co_return co_await withContinuation<URLResponse>([&](TaskContinuation<URLResponse> continuation) {
    asio::post(blockingExecutor(), [transfer, request, timeout, continuation = std::move(continuation)]() mutable {
      // The continuation is resumed after the catch block has ended, so this thread is done with
      // the exception before the awaiting task (on another thread) rethrows and frees it.
      std::optional<URLResponse> response;
      std::exception_ptr failure;
      try {
        response.emplace(transfer->perform(request, timeout));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        continuation.resumeThrowing(std::move(failure));
      } else {
        continuation.resume(std::move(*response));
      }
    });
  });
}

}  // namespace

std::shared_ptr<URLSession> URLSession::shared() {
  // Never destroyed: tasks on the pools may still use it while exit() runs destructors.
  static const auto* session = new std::shared_ptr<URLSession>(std::make_shared<URLSession>());
  return *session;
}

URLSession::URLSession() = default;

awaitable<URLResponse> URLSession::data(URLRequest request) {
  // The deadline is real time, like curl's own time-outs that enforce it.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  URLHandle current = parseHTTPURL(request.url);
  if (!current) throw URLError(URLError::Code::badURL, "Unsupported URL");

  for (int redirects = 0;; ++redirects) {
    checkCancellation();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw URLError(URLError::Code::timedOut, "The request timed out.");

    URLResponse response = co_await performOnce(request, left);
    const auto location = response.headers.value("Location");
    if (!isRedirect(response.statusCode) || !location) co_return response;
    if (redirects == maximumRedirects) throw URLError(URLError::Code::other, "Too many HTTP redirects");

    URLHandle next = parseHTTPURL(*location, &request.url);
    const auto nextText = next ? part(next.get(), CURLUPART_URL) : std::nullopt;
    if (!nextText) throw URLError(URLError::Code::badURL, "Redirect to an unsupported URL");
    if (originOf(next.get()) != originOf(current.get())) {
      // Credentials belong to the origin they were given for.
      request.headers.remove("Authorization");
      request.headers.remove("Cookie");
    }
    if (becomesGet(response.statusCode, request.method)) {
      request.method = "GET";
      request.body.reset();
      request.headers.remove("Content-Type");
      request.headers.remove("Content-Length");
    }
    request.url = *nextText;
    current = std::move(next);
  }
}

}  // namespace pelk::core
