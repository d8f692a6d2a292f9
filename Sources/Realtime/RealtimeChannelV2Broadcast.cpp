/*
 * Sends broadcasts and presence updates for a channel. A subscribed channel pushes them over the
 * socket. Otherwise `broadcast` falls back to an HTTP POST that runs as a detached task, and
 * `httpSend` always uses HTTP and turns any non-202 reply into a RealtimeError. The anonymous
 * helpers build the endpoint URL, the headers and the JSON body, and read the service's error text
 * back out of a failed response.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/HTTPTypes/HTTPResponseStatus.h"
#include "Sources/Helpers/HTTPRequest.h"
#include "Sources/Helpers/JSONEncoder.h"
#include "Sources/Helpers/TimeoutError.h"
#include "Sources/Helpers/WithTimeout.h"
#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/BroadcastMessagePayload.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeError.h"
#include "Sources/Realtime/RealtimeFieldNames.h"

namespace pelk::realtime {

namespace {

// The client's URL with "api/broadcast" as a further path component; its query stays.
core::URL broadcastURL(const core::URL& url) {
  std::string text(url.rawScheme());
  text += "://";
  text += url.rawHostAndPort().value_or("");
  text += url.rawPath();
  // Guarantees exactly one separator before the suffix: a path "/realtime/v1" becomes
  // "/realtime/v1/api/broadcast", and an empty path gives "/api/broadcast".
  if (text.empty() || text.back() != '/') text += '/';
  text += "api/broadcast";
  if (auto query = url.rawQuery()) {
    text += '?';
    text += *query;
  }
  // If the rebuilt text does not parse, the client's URL is used unchanged.
  return core::URL::parse(text).value_or(url);
}

// What the user's platform would call the status: the standard reason phrase in lower case
// ("not found"), else the name of the status's class.
std::string reasonText(std::int64_t code) {
  std::string phrase;
#define PELK_MATCH_STATUS(identifier, number, text) \
  if (code == (number)) phrase = (text);
  // The macro expands into one `if` per entry of the standard status table, so the last matching
  // entry wins.
  PELK_STANDARD_STATUSES(PELK_MATCH_STATUS)
#undef PELK_MATCH_STATUS
  if (phrase.empty()) {
    // Used only when the table has no phrase; `code / 100` picks the class, and anything outside
    // 1–5 (including negative codes) is reported as "server error".
    switch (code / 100) {
      case 1:
        return "informational";
      case 2:
        return "success";
      case 3:
        return "redirected";
      case 4:
        return "client error";
      case 5:
        return "server error";
      default:
        return "server error";
    }
  }
  std::transform(phrase.begin(), phrase.end(), phrase.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return phrase;
}

// The body read as an object of texts, as the service writes its errors; nothing otherwise.
std::optional<std::map<std::string, std::string>> textObject(const std::string& body) {
  // With exceptions disabled, malformed text yields a discarded value, which fails the object
  // check below rather than throwing.
  const auto tree = nlohmann::json::parse(body, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : tree.items()) {
    // One non-string member rejects the whole object, so the caller keeps the status-based text.
    if (!value.is_string()) return std::nullopt;
    texts.emplace(key, value.get<std::string>());
  }
  return texts;
}

http_types::HTTPFields broadcastHeaders(const RealtimeClientProtocol& client, const std::optional<std::string>& token) {
  http_types::HTTPFields headers;
  headers.append(http_types::HTTPField(http_types::HTTPField::Name::contentType(), "application/json"));
  // The key header is added only when the client has a key.
  if (const auto& key = client.apikey()) headers.append(http_types::HTTPField(apiKey(), *key));
  // Without a token no Authorization header is sent.
  if (token) headers.append(http_types::HTTPField(http_types::HTTPField::Name::authorization(), "Bearer " + *token));
  return headers;
}

helpers::HTTPRequest broadcastRequest(const RealtimeClientProtocol& client, http_types::HTTPFields headers,
                                      std::string body) {
  return helpers::HTTPRequest(broadcastURL(client.url()), http_types::HTTPRequestMethod::post(), {}, std::move(headers),
                              std::move(body));
}

std::string broadcastBody(const std::string& topic, std::string event, helpers::JSONObject payload, bool isPrivate) {
  // The body carries this single message inside a BroadcastMessagePayload.
  BroadcastMessagePayload body{{{topic, std::move(event), std::move(payload), isPrivate}}};
  return helpers::JSONEncoder::library().encode(helpers::AnyJSON(body.toJSON()));
}

// The fallback's request: its outcome, error or not, matters to nobody.
struct FallbackSend {
  // Held strongly only for the request's lifetime, then released before `done` is finished.
  std::shared_ptr<RealtimeClientProtocol> client;
  http_types::HTTPFields headers;
  std::string topic;
  std::string event;
  helpers::JSONObject message;
  bool isPrivate = false;
  // Finishing it ends the iterator wait in `broadcast`.
  core::AsyncStream<bool>::Continuation done;

  core::awaitable<void> operator()() {
    // Every failure, including request building, is swallowed so the spawned task never throws.
    try {
      auto request = broadcastRequest(*client, std::move(headers),
                                      broadcastBody(topic, std::move(event), std::move(message), isPrivate));
      // With no HTTP client nothing is sent, but `done` is still finished.
      if (auto http = client->http()) {
        auto sending = http->send(std::move(request));
        co_await std::move(sending);
      }
    } catch (...) {
    }
    client.reset();
    done.finish();
  }
};

}  // namespace

// If the channel is not subscribed, the message goes over HTTP instead. The caller waits at most
// the client's timeoutInterval, and only when acknowledgeBroadcasts is set. Timeouts and send
// failures never reach the caller.
core::awaitable<void> RealtimeChannelV2::broadcast(std::string event, helpers::JSONObject message) {
  // Keeps the channel alive across the suspensions below.
  auto self = shared_from_this();
  if (status() == RealtimeChannelStatus::subscribed) {
    helpers::JSONObject payload{
        {"type", "broadcast"}, {"event", event}, {"payload", helpers::AnyJSON(std::move(message))}};
    auto pushing = push("broadcast", std::nullopt, std::move(payload));
    co_await std::move(pushing);
    co_return;
  }
  if (!issue_reporting::isTesting()) {
    issue_reporting::reportIssue(
        "Realtime broadcast() is automatically falling back to REST API.\n"
        "This behavior will be deprecated in the future.\n"
        "Please use httpSend() explicitly for REST delivery.");
  }
  auto client = socket();
  // A missing client ends the call silently.
  if (!client) co_return;
  auto finding = findAccessToken(client);
  const auto token = co_await std::move(finding);
  auto headers = broadcastHeaders(*client, token);
  // Both values are read now because `client` is moved into the task below.
  const bool acknowledged = config_.broadcast.acknowledgeBroadcasts;
  const double limit = client->options().timeoutInterval;
  auto [finished, done] = core::AsyncStream<bool>::makeStream();
  // Spawned on the global executor so the request outlives this coroutine whether or not it waits.
  core::spawn(core::globalExecutor(), FallbackSend{std::move(client), std::move(headers), topic_, std::move(event),
                                                   std::move(message), config_.isPrivate, done});
  if (!acknowledged) co_return;
  // A bounded wait that leaves the request running: the stream's wait ends at the deadline,
  // where waiting for the task's own result would last as long as the request does.
  auto waitForFinish = [stream = std::move(finished)]() -> core::awaitable<void> {
    auto iterator = stream.makeAsyncIterator();
    co_await iterator.next();
  };
  // A timeout is swallowed; the request keeps running and `broadcast` returns normally.
  try {
    auto waiting = helpers::withTimeout(limit, std::move(waitForFinish));
    co_await std::move(waiting);
  } catch (const helpers::TimeoutError&) {
  }
}

// Throws RealtimeError when there is no client, no token, no HTTP client, or the response status
// is not 202.
core::awaitable<void> RealtimeChannelV2::httpSend(std::string event, helpers::JSONObject message,
                                                  std::optional<double> timeout) {
  auto self = shared_from_this();
  auto client = socket();
  if (!client) throw RealtimeError("The realtime client is gone.");
  auto finding = findAccessToken(client);
  const auto token = co_await std::move(finding);
  if (!token) throw RealtimeError("Access token is required for httpSend()");
  auto headers = broadcastHeaders(*client, token);
  // `config_.isPrivate` is read on the main executor.
  auto readPrivate =
      core::runOn(core::mainExecutor(), [self]() -> core::awaitable<bool> { co_return self->config_.isPrivate; });
  const bool isPrivate = co_await std::move(readPrivate);
  auto request = broadcastRequest(*client, std::move(headers),
                                  broadcastBody(topic_, std::move(event), std::move(message), isPrivate));
  auto http = client->http();
  // A missing `timeout` falls back to the client's timeoutInterval, e.g. 10 seconds by default.
  const double limit = timeout.value_or(client->options().timeoutInterval);
  // Dropped before the request is awaited so this coroutine holds no strong client reference while
  // it waits.
  client.reset();
  if (!http) throw RealtimeError("No HTTP client for httpSend()");
  auto sending = helpers::withTimeout(limit, [http, request = std::move(request)] { return http->send(request); });
  const auto response = co_await std::move(sending);
  // Only 202 counts as delivered; even another 2xx status throws.
  if (response.statusCode == 202) co_return;
  // The default text is the lower-case reason phrase. A body such as {"error":"x","message":"y"}
  // replaces it with "x", and "message" is used only when "error" is absent.
  std::string text = reasonText(response.statusCode);
  if (auto texts = textObject(response.data)) {
    if (auto found = texts->find("error"); found != texts->end()) {
      text = found->second;
    } else if (auto found = texts->find("message"); found != texts->end()) {
      text = found->second;
    }
  }
  throw RealtimeError(text);
}

core::awaitable<void> RealtimeChannelV2::track(helpers::JSONObject state) {
  auto self = shared_from_this();
  // Not being subscribed is only reported; the push below is still attempted.
  if (status() != RealtimeChannelStatus::subscribed) {
    issue_reporting::reportIssue(
        "You can only track your presence after subscribing to the channel. Did you forget to call "
        "`channel.subscribe()`?");
  }
  helpers::JSONObject payload{
      {"type", "presence"}, {"event", "track"}, {"payload", helpers::AnyJSON(std::move(state))}};
  // The push runs on the main executor, which owns the outstanding pushes.
  auto pushing = core::runOn(core::mainExecutor(), [self, payload = std::move(payload)] {
    return self->push("presence", std::nullopt, payload);
  });
  co_await std::move(pushing);
}

core::awaitable<void> RealtimeChannelV2::untrack() {
  auto self = shared_from_this();
  // Unlike `track`, there is no subscription check and no state payload.
  helpers::JSONObject payload{{"type", "presence"}, {"event", "untrack"}};
  auto pushing = core::runOn(core::mainExecutor(), [self, payload = std::move(payload)] {
    return self->push("presence", std::nullopt, payload);
  });
  co_await std::move(pushing);
}

}  // namespace pelk::realtime
