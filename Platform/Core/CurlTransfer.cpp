#include "Platform/Core/CurlTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/OpenSSLLifetime.h"
#include "Platform/Core/URLError.h"

namespace pelk::core {

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    keepOpenSSLUntilExit();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using SlistOwner = std::unique_ptr<curl_slist, SlistDeleter>;

URLError::Code codeFor(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return URLError::Code::timedOut;
    case CURLE_COULDNT_CONNECT:
      return URLError::Code::cannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLError::Code::cannotFindHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLError::Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return URLError::Code::secureConnectionFailed;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLError::Code::badURL;
    case CURLE_ABORTED_BY_CALLBACK:
      return URLError::Code::cancelled;
    // Something answered, but not with HTTP (a status line curl cannot read).
    case CURLE_WEIRD_SERVER_REPLY:
      return URLError::Code::badServerResponse;
    default:
      return URLError::Code::other;
  }
}

// The methods whose requests are expected to carry a body. Without one, curl's custom request
// sends no "Content-Length" at all, which strict front ends answer with 411 Length Required; an
// explicit empty body makes it send "Content-Length: 0".
bool expectsBody(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// The body to send: the request's own, an empty one where the method expects a body, or none.
const std::string* bodyToSend(const URLRequest& request) {
  static const std::string empty;
  if (request.body) return &*request.body;
  return expectsBody(request.method) ? &empty : nullptr;
}

bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// Builds the request's header list. curl adds headers of its own unless told otherwise: a form
// content type for any body, and "Expect: 100-continue" for large bodies.
SlistOwner headerList(const URLRequest& request, bool hasBody) {
  SlistOwner list;
  auto append = [&list](const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (!extended) throw URLError(URLError::Code::other, "Out of memory");
    (void)list.release();
    list.reset(extended);
  };
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value start a header (or a request) of its own.
    if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.find(':') != name.npos) {
      throw URLError(URLError::Code::other, "Invalid HTTP header field");
    }
    // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (hasBody && !request.headers.contains("Content-Type")) append("Content-Type:");
  if (!request.headers.contains("Expect")) append("Expect:");
  return list;
}

}  // namespace

struct CurlTransfer::Handles {
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
};

CurlTransfer::CurlTransfer() {
  initialiseCurlOnce();
  handles_ = std::make_unique<Handles>();
  if (!handles_->multi || !handles_->easy) throw URLError(URLError::Code::other, "Could not create a transfer");
}

CurlTransfer::~CurlTransfer() = default;

void CurlTransfer::cancel() noexcept {
  cancelled_.store(true, std::memory_order_release);
  curl_multi_wakeup(handles_->multi.get());
}

namespace {

struct Received {
  std::vector<HeaderFields::Field> fields;
  std::string body;
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == text.npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto& fields = static_cast<Received*>(context)->fields;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: the fields of an interim reply (100 Continue) before it don't count.
    fields.clear();
  } else if (line.empty()) {
    // The end of this reply's fields.
  } else if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field's value.
    if (!fields.empty()) {
      fields.back().second += ' ';
      fields.back().second += trimmed(line);
    }
  } else if (const auto colon = line.find(':'); colon != line.npos) {
    fields.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
  static_cast<Received*>(context)->body.append(data, size * count);
  return size * count;
}

template <class Value>
void setOption(CURL* easy, CURLoption option, Value value) {
  if (const CURLcode result = curl_easy_setopt(easy, option, value); result != CURLE_OK) {
    throw URLError(codeFor(result), curl_easy_strerror(result));
  }
}

}  // namespace

URLResponse CurlTransfer::perform(const URLRequest& request, std::chrono::milliseconds timeout) {
  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  Received received;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const std::string* body = bodyToSend(request);
  const SlistOwner headers = headerList(request, body != nullptr);
  const long timeoutMs = static_cast<long>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));

  setOption(easy, CURLOPT_URL, request.url.c_str());
  setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Redirects are followed by URLSession, which decides what travels to the next origin.
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  setOption(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  setOption(easy, CURLOPT_HTTPHEADER, headers.get());
  setOption(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  setOption(easy, CURLOPT_HEADERDATA, &received);
  setOption(easy, CURLOPT_WRITEFUNCTION, &onBody);
  setOption(easy, CURLOPT_WRITEDATA, &received);

  const std::string& method = request.method;
  if (method == "HEAD") {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else if (body) {
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    setOption(easy, CURLOPT_POSTFIELDS, body->data());
    if (method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    throw URLError(URLError::Code::other, curl_multi_strerror(added));
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  for (;;) {
    if (cancelled_.load(std::memory_order_acquire)) throw CancellationError();
    int running = 0;
    if (const CURLMcode step = curl_multi_perform(multi, &running); step != CURLM_OK) {
      throw URLError(URLError::Code::other, curl_multi_strerror(step));
    }
    if (running == 0) break;
    // Wakes early on socket activity, on curl's own timers (the time-out among them) and on
    // cancel(); the one-second bound only limits how long a missed wake-up could go unnoticed.
    if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); polled != CURLM_OK) {
      throw URLError(URLError::Code::other, curl_multi_strerror(polled));
    }
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  if (result != CURLE_OK) {
    URLError::Code code = codeFor(result);
    // curl names a reply it cannot read as HTTP (no status line, an unknown version, a status
    // beyond three digits) an unsupported protocol too; once the request has gone out, that is
    // the server's fault, not the URL's.
    long requestSize = 0;
    if (result == CURLE_UNSUPPORTED_PROTOCOL && curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize) == CURLE_OK &&
        requestSize > 0) {
      code = URLError::Code::badServerResponse;
    }
    throw URLError(code, errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(result));
  }
  URLResponse response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.statusCode);
  for (auto& [name, value] : received.fields) response.headers.add(std::move(name), std::move(value));
  response.body = std::move(received.body);
  response.url = request.url;
  return response;
}

}  // namespace pelk::core
