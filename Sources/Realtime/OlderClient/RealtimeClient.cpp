/*
 * Builds and configures the older socket client. The make overloads fill in the default transport
 * and params closure, and wire the reconnect timer's work after construction. The constructor
 * derives the access token and the websocket URL from the endpoint and the parameters. Settings
 * sit behind one mutex and are read as whole copies. Callback tables are cleared all at once or by
 * ref.
 */
#include "Sources/Realtime/OlderClient/RealtimeClient.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/URL.h"
#include "Sources/Helpers/HTTPClient.h"
#include "Sources/Helpers/Version.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/OlderClient/URLSessionTransport.h"

namespace pelk::realtime::older {

namespace {

// Each connection gets its own URLSessionTransport for the given URL, which delivers its events on
// the executor passed in.
RealtimeClient::TransportFactory defaultTransport() {
  return [](const std::string& url, core::asio::any_io_executor events) -> std::shared_ptr<ChannelTransport> {
    return URLSessionTransport::make(url, std::move(events));
  };
}

RealtimeClient::Headers withClientInfo(RealtimeClient::Headers headers) {
  // An exact lookup: a caller's own "X-Client-Info" stays as it is.
  if (!headers.contains("X-Client-Info")) headers.emplace("X-Client-Info", RealtimeClient::clientInfo());
  return headers;
}

// A string goes into the query as its bare text, without JSON quotes; any other value goes in as
// its description.
std::string queryText(const helpers::AnyJSON& value) {
  if (auto text = value.stringValue()) return *text;
  return value.description();
}

}  // namespace

// When params are given, they are captured by copy in a closure that returns the same object on
// every call. With none, the closure stays empty, so params() yields nullopt.
std::shared_ptr<RealtimeClient> RealtimeClient::make(std::string endPoint, Headers headers,
                                                     std::optional<helpers::JSONObject> params, std::string vsn) {
  Params closure;
  if (params) closure = [params] { return params; };
  return make(std::move(endPoint), std::move(headers), defaultTransport(), std::move(closure), std::move(vsn));
}

std::shared_ptr<RealtimeClient> RealtimeClient::make(std::string endPoint, Headers headers, Params paramsClosure,
                                                     std::string vsn) {
  return make(std::move(endPoint), std::move(headers), defaultTransport(), std::move(paramsClosure), std::move(vsn));
}

std::shared_ptr<RealtimeClient> RealtimeClient::make(std::string endPoint, Headers headers, TransportFactory transport,
                                                     Params paramsClosure, std::string vsn) {
  auto client = std::make_shared<RealtimeClient>(Passkey{}, std::move(endPoint), std::move(headers),
                                                 std::move(transport), std::move(paramsClosure), std::move(vsn));
  // The timer's work is bound weakly, so a pending attempt never keeps the client alive.
  client->reconnectTimer_->callback.delegate(client, [](RealtimeClient& self) {
    // The count rises before the transport is closed. The next timerCalculation therefore asks
    // reconnectAfter for one past the new count.
    ++self.reconnectAttempts_;
    self.logItems("Socket attempting to reconnect");
    std::weak_ptr<RealtimeClient> weak = self.weak_from_this();
    // The old transport is closed first. connectNow runs only once that close completes, and only
    // if the client still exists then.
    self.closeTransport(CloseCode::normal, "reconnection", [weak] {
      if (auto client = weak.lock()) client->connectNow();
    });
  });
  // Interval for the next attempt. With no attempts yet it is reconnectAfter(1). After the first
  // attempt fires, the count is 1, so the following wait is reconnectAfter(2), and so on.
  client->reconnectTimer_->timerCalculation.delegate(client, [](RealtimeClient& self, const int&) {
    const double interval = self.reconnectAfter()(self.reconnectAttempts_ + 1);
    self.logItems("Socket reconnecting in " + describeSeconds(interval) + "s");
    return interval;
  });
  return client;
}

RealtimeClient::RealtimeClient(Passkey, std::string endPoint, Headers headers, TransportFactory transport,
                               Params paramsClosure, std::string vsn)
    : endPoint_(std::move(endPoint)),
      paramsClosure_(std::move(paramsClosure)),
      transport_(std::move(transport)),
      vsn_(std::move(vsn)),
      headers_(withClientInfo(std::move(headers))),
      strand_(core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor()))),
      timerQueue_(std::make_shared<TimerQueue>(strand_)),
      http_(std::make_shared<helpers::HTTPClient>(helpers::HTTPClient::defaultFetch(), helpers::HTTPClient::Interceptors{})),
      reconnectTimer_(TimeoutTimer::make(timerQueue_)) {
  // params() runs the closure afresh on each call. Here it is called once for the token and once
  // more for the URL.
  accessToken_ = tokenFrom(params());
  auto url = buildEndpointURL(endPoint_, params(), vsn_);
  // This flag records only whether the raw endpoint parses. Building the URL can still fail on its
  // own; then endPointUrl_ is left unassigned and the malformed URL is reported.
  malformedEndpoint_ = !core::URL::parse(endPoint_);
  if (url) {
    endPointUrl_ = std::move(*url);
  } else {
    reportMalformedEndpoint();
  }
}

void RealtimeClient::reportMalformedEndpoint() const {
  issue_reporting::reportIssue("Malformed URL: " + endPoint_);
}

RealtimeClient::~RealtimeClient() {
  // Nobody else can reach the client any more, so its strand-confined fields are ours here.
  reconnectTimer_->reset();
  // The connection's delegate is cleared before disconnecting, so the disconnect reports nothing
  // back to a client being destroyed.
  heartbeatTimer_.reset();
  if (connection_) {
    connection_->setDelegate(nullptr);
    connection_->disconnect(rawValue(CloseCode::normal), std::nullopt);
  }
}

const std::string& RealtimeClient::clientInfo() {
  // Built once, on first call, as a function-local static.
  static const std::string value = "realtime-pelk/" + std::string(helpers::version);
  return value;
}

const std::string& RealtimeClient::logTag() {
  static const std::string value = "PelkChannelClient: ";
  return value;
}

std::optional<helpers::JSONObject> RealtimeClient::params() const {
  if (!paramsClosure_) return std::nullopt;
  return paramsClosure_();
}

// The token is the last whitespace-separated word of "Authorization": "Bearer abc" gives "abc". If
// that key is missing, not a string, or blank, the string value of "apikey" is used instead.
// Otherwise there is no token.
std::optional<std::string> RealtimeClient::tokenFrom(const std::optional<helpers::JSONObject>& params) {
  if (!params) return std::nullopt;
  if (auto found = params->find("Authorization"); found != params->end()) {
    if (auto authorization = found->second.stringValue()) {
      std::istringstream words(*authorization);
      std::string word;
      std::optional<std::string> last;
      while (words >> word) last = word;
      if (last) return last;
    }
  }
  if (auto found = params->find("apikey"); found != params->end()) return found->second.stringValue();
  return std::nullopt;
}

std::optional<std::string> RealtimeClient::buildEndpointURL(std::string_view endPoint,
                                                           const std::optional<helpers::JSONObject>& params,
                                                           std::string_view vsn) {
  auto url = core::URL::parse(endPoint);
  if (!url) return std::nullopt;
  std::string path(url->rawPath());
  // "websocket" is appended unless "/websocket" already occurs anywhere in the path. For example,
  // "/socket" becomes "/socket/websocket", "/socket/" also becomes "/socket/websocket", and an
  // empty path becomes "/websocket".
  if (path.find("/websocket") == std::string::npos) {
    if (path.empty() || path.back() != '/') path += '/';
    path += "websocket";
  }
  // In query keys and values, "/" and "?" pass through percentEncode unescaped.
  const std::string_view allowed = "/?";
  // "vsn" always comes first. Every parameter follows in the map's iteration order, so a parameter
  // named "vsn" would appear a second time.
  std::string query = "vsn=" + core::percentEncode(vsn, allowed);
  if (params) {
    for (const auto& [key, value] : *params) {
      query += "&" + core::percentEncode(key, allowed) + "=" + core::percentEncode(queryText(value), allowed);
    }
  }
  // The URL is rebuilt from scheme, authority and the new path only. Any query or fragment on the
  // original endpoint is dropped.
  std::string text(url->rawScheme());
  text += ":";
  if (auto authority = url->rawHostAndPort()) {
    text += "//";
    text += *authority;
  }
  text += path + "?" + query;
  // The assembled text must parse again. If it does not, the result is nullopt, just as for an
  // endpoint that never parsed.
  if (!core::URL::parse(text)) return std::nullopt;
  return text;
}

// "https" maps to "wss" and "http" to "ws"; any other scheme is returned unchanged. The result is
// empty when endPointUrl_ does not parse, for instance when construction could not build it.
std::string RealtimeClient::websocketScheme() const {
  auto url = core::URL::parse(endPointUrl_);
  if (!url) return "";
  if (url->scheme() == "https") return "wss";
  if (url->scheme() == "http") return "ws";
  return url->scheme();
}

// to_chars writes the shortest text that round-trips. ".0" is added only when there is no point,
// exponent or "n" (as in "inf" and "nan"). So 5 gives "5.0", 2.5 stays "2.5", and 1e+20 stays
// "1e+20".
std::string RealtimeClient::describeSeconds(double seconds) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Returns a copy taken under the lock, so a caller works on one consistent snapshot. Each getter
// below copies the whole Settings to read one field.
RealtimeClient::Settings RealtimeClient::settings() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

// Copies only the logger, under the same lock as the other settings.
RealtimeClient::Logger RealtimeClient::loggerCopy() const {
  std::lock_guard lock(settingsMutex_);
  return settings_.logger;
}

double RealtimeClient::timeout() const { return settings().timeout; }
// Each setter changes one field under the settings lock. Readers see either the old value or the
// new one, never a torn one.
void RealtimeClient::setTimeout(double seconds) {
  std::lock_guard lock(settingsMutex_);
  settings_.timeout = seconds;
}
double RealtimeClient::heartbeatInterval() const { return settings().heartbeatInterval; }
void RealtimeClient::setHeartbeatInterval(double seconds) {
  std::lock_guard lock(settingsMutex_);
  settings_.heartbeatInterval = seconds;
}
core::Duration RealtimeClient::heartbeatLeeway() const { return settings().heartbeatLeeway; }
void RealtimeClient::setHeartbeatLeeway(core::Duration leeway) {
  std::lock_guard lock(settingsMutex_);
  settings_.heartbeatLeeway = leeway;
}
bool RealtimeClient::skipHeartbeat() const { return settings().skipHeartbeat; }
void RealtimeClient::setSkipHeartbeat(bool skip) {
  std::lock_guard lock(settingsMutex_);
  settings_.skipHeartbeat = skip;
}
RealtimeClient::BackOff RealtimeClient::reconnectAfter() const { return settings().reconnectAfter; }
void RealtimeClient::setReconnectAfter(BackOff backOff) {
  std::lock_guard lock(settingsMutex_);
  settings_.reconnectAfter = std::move(backOff);
}
RealtimeClient::BackOff RealtimeClient::rejoinAfter() const { return settings().rejoinAfter; }
void RealtimeClient::setRejoinAfter(BackOff backOff) {
  std::lock_guard lock(settingsMutex_);
  settings_.rejoinAfter = std::move(backOff);
}
void RealtimeClient::setLogger(Logger logger) {
  std::lock_guard lock(settingsMutex_);
  settings_.logger = std::move(logger);
}
void RealtimeClient::setEncode(Encode encode) {
  std::lock_guard lock(settingsMutex_);
  settings_.encode = std::move(encode);
}
void RealtimeClient::setDecode(Decode decode) {
  std::lock_guard lock(settingsMutex_);
  settings_.decode = std::move(decode);
}

// Each table is cleared under its own lock, one after another. It is not one atomic step across
// all four tables.
void RealtimeClient::removeAllCallbacks() {
  callbacks_.open.withValue([](auto& entries) { entries.clear(); });
  callbacks_.close.withValue([](auto& entries) { entries.clear(); });
  callbacks_.error.withValue([](auto& entries) { entries.clear(); });
  callbacks_.message.withValue([](auto& entries) { entries.clear(); });
}

// From every table, drops each entry whose ref appears in refs. Refs that match nothing are
// ignored, and empty refs removes nothing.
void RealtimeClient::removeCallbacks(const std::vector<std::string>& refs) {
  auto drop = [&](auto& entries) {
    std::erase_if(entries, [&](const auto& entry) { return std::find(refs.begin(), refs.end(), entry.ref) != refs.end(); });
  };
  callbacks_.open.withValue(drop);
  callbacks_.close.withValue(drop);
  callbacks_.error.withValue(drop);
  callbacks_.message.withValue(drop);
}

}  // namespace pelk::realtime::older
