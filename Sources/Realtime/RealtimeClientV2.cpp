/*
 * Builds the realtime client, reads its status and heartbeat, and keeps the channel registry.
 * Every make() overload ends in the passkey constructor. The overloads without a transport fill in
 * the URL-session websocket and an HTTP client, whose logger interceptor is added only when there
 * is a logger. The constructor adds the client-info header, takes the access token from the
 * Authorization header and reads the API key. Channels sit in the locked state map keyed by topic,
 * and removals compare identity, not just topic. The destructor empties the state under the lock,
 * then cancels tasks and closes the socket outside it.
 */
#include "Sources/Realtime/RealtimeClientV2.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "Platform/Core/GlobalExecutor.h"
#include "Sources/Helpers/HTTPClient.h"
#include "Sources/Helpers/HTTPFieldNames.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"
#include "Sources/Helpers/LoggerInterceptor.h"
#include "Sources/Helpers/URLQueryItems.h"
#include "Sources/Helpers/Version.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeFieldNames.h"
#include "Sources/Realtime/URLSessionWebSocket.h"

namespace pelk::realtime {
namespace {

// Adapts the URL-session websocket to the WebSocketTransport signature: the awaited result is the
// open socket.
core::awaitable<std::shared_ptr<WebSocket>> dialURLSession(core::URL url, std::map<std::string, std::string> headers) {
  auto opening = URLSessionWebSocket::connect(url.string(), std::nullopt, std::move(headers), std::nullopt);
  std::shared_ptr<WebSocket> socket = co_await std::move(opening);
  co_return socket;
}

RealtimeClientOptions withClientInfo(RealtimeClientOptions options) {
  // Set only when absent, so a caller's own X-Client-Info value is kept.
  if (!options.headers.contains(helpers::xClientInfo())) {
    options.headers.setValue(helpers::xClientInfo(), RealtimeClientV2::clientInfo());
  }
  return options;
}

// The last space-separated word of the "Authorization" header: the token of "Bearer <token>".
std::optional<std::string> tokenOfAuthorization(const http_types::HTTPFields& headers) {
  const auto value = headers.value(http_types::HTTPField::Name::authorization());
  if (!value) return std::nullopt;
  std::optional<std::string> last;
  std::size_t start = 0;
  // Looping while start <= size takes the piece after the last space. For "Bearer  abc", the
  // splits fall at 6 and 7, the empty piece between the two spaces is skipped by end > start, and
  // last ends as "abc". A value with no space yields itself; an empty or all-space value yields
  // nullopt.
  while (start <= value->size()) {
    auto end = value->find(' ', start);
    if (end == std::string::npos) end = value->size();
    if (end > start) last = value->substr(start, end - start);
    start = end + 1;
  }
  return last;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as
           // negative values, which it does not accept.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Every "//" replaced by "/" in one pass from the left, as the endpoint's path has always been
// tidied.
std::string collapsingDoubleSlashes(std::string_view path) {
  std::string result;
  for (std::size_t i = 0; i < path.size();) {
    // compare clamps the count at the last character, so a lone trailing "/" never matches. For
    // "/a///b", the pair at 2 becomes one "/" and scanning resumes at 4, giving "/a//b".
    if (path.compare(i, 2, "//") == 0) {
      result.push_back('/');
      i += 2;
    } else {
      result.push_back(path[i++]);
    }
  }
  return result;
}

std::size_t offsetIn(const core::URL& url, std::string_view part) {
  // Meaningful only when `part` views the very buffer that url.string() returns.
  return static_cast<std::size_t>(part.data() - url.string().data());
}

core::URL withWebSocketScheme(const core::URL& url) {
  const auto& scheme = url.scheme();
  const char* replacement = scheme == "https" ? "wss" : scheme == "http" ? "ws" : nullptr;
  if (!replacement) return url;
  auto text = std::string(replacement) + url.string().substr(url.rawScheme().size());
  return core::URL::parse(text).value_or(url);
}

core::awaitable<std::optional<HeartbeatStatus>> nextPresent(
    std::shared_ptr<core::AsyncStream<std::optional<HeartbeatStatus>>::Iterator> iterator) {
  for (;;) {
    auto next = co_await iterator->next();
    // Empty values from the heartbeat subject are skipped; the stream ends only when its source
    // ends.
    if (!next) co_return std::nullopt;
    if (*next) co_return **next;
  }
}

}  // namespace

const std::string& RealtimeClientV2::clientInfo() {
  // A function-local static is initialised once, even with concurrent first callers.
  static const std::string value = "realtime-pelk/" + std::string(helpers::version);
  return value;
}

RealtimeClientOptions RealtimeClientV2::Configuration::options() const {
  auto fields = headers;
  // Case-insensitive, so an "apikey" or "APIKEY" header already counts and the configuration's key
  // is not added beside it.
  const bool hasKey = std::any_of(fields.begin(), fields.end(),
                                  [](const auto& entry) { return equalsIgnoringCase(entry.first, "apiKey"); });
  if (!hasKey) fields.emplace("apiKey", apiKey);
  return RealtimeClientOptions(fields, heartbeatInterval, reconnectDelay, timeoutInterval, disconnectOnSessionLoss,
                               connectOnSubscribe, RealtimeClientOptions::defaultMaxRetryAttempts, std::nullopt,
                               std::nullopt, std::nullopt, logger);
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(core::URL url, RealtimeClientOptions options) {
  helpers::HTTPClient::Interceptors interceptors;
  if (options.logger) interceptors.push_back(std::make_shared<helpers::LoggerInterceptor>(options.logger));
  auto fetch = options.fetch ? *options.fetch : helpers::HTTPClient::defaultFetch();
  auto http = std::make_shared<helpers::HTTPClient>(std::move(fetch), std::move(interceptors));
  return make(std::move(url), std::move(options), dialURLSession, std::move(http));
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(core::URL url, RealtimeClientOptions options,
                                                         WebSocketTransport wsTransport,
                                                         std::shared_ptr<helpers::HTTPClientType> http) {
  // The constructor is public for std::make_shared, but only code that can name the private
  // Passkey, namely these factories, can call it.
  return std::make_shared<RealtimeClientV2>(Passkey{}, std::move(url), std::move(options), std::move(wsTransport),
                                            std::move(http));
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(const Configuration& configuration) {
  return make(configuration.url, configuration.options());
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(const Configuration& configuration,
                                                         WebSocketTransport wsTransport,
                                                         std::shared_ptr<helpers::HTTPClientType> http) {
  return make(configuration.url, configuration.options(), std::move(wsTransport), std::move(http));
}

RealtimeClientV2::RealtimeClientV2(Passkey, core::URL url, RealtimeClientOptions options,
                                   WebSocketTransport wsTransport, std::shared_ptr<helpers::HTTPClientType> http)
    : url_(std::move(url)),
      options_(withClientInfo(std::move(options))),
      wsTransport_(std::move(wsTransport)),
      mutableState_(std::make_shared<State>(MutableState{.accessToken = tokenOfAuthorization(options_.headers)})),
      http_(std::move(http)),
      apikey_(options_.headers.value(apiKey())),
      statusSubject_(RealtimeClientStatus::disconnected),
      heartbeatSubject_(std::nullopt) {
  // The client is still built without a key; the misuse is only reported.
  if (!apikey_) issue_reporting::reportIssue("A realtime client needs the project's API key in its \"apiKey\" header.");
}

// A released client leaves nothing behind: its tasks stop and its socket is closed rather than
// left open until the server notices.
RealtimeClientV2::~RealtimeClientV2() {
  std::vector<core::Task<void>> tasks;
  std::shared_ptr<WebSocket> conn;
  // Channels are moved into this local so they are released at the end of the body, not while the
  // lock is held.
  std::map<std::string, std::shared_ptr<RealtimeChannelV2>> channels;
  mutableState_->withValue([&](MutableState& state) {
    for (auto* task : {&state.heartbeatTask, &state.messageTask, &state.connectionTask, &state.reconnectTask,
                       &state.rejoinTask}) {
      if (*task) tasks.push_back(**task);
      task->reset();
    }
    channels = std::exchange(state.channels, {});
    conn = std::exchange(state.conn, nullptr);
    state.sendBuffer.clear();
    // Zeroed so that no attempt still dialling counts as the current one.
    state.currentAttempt = 0;
  });
  // Cancelling and closing happen outside the lock.
  for (const auto& task : tasks) task.cancel();
  if (conn) conn->close();
}

RealtimeClientStatus RealtimeClientV2::status() const { return statusSubject_.value(); }

void RealtimeClientV2::setStatus(RealtimeClientStatus status) { statusSubject_.yield(status); }

std::optional<std::string> RealtimeClientV2::accessToken() const {
  return mutableState_->read(&MutableState::accessToken);
}

core::AsyncStream<RealtimeClientStatus> RealtimeClientV2::statusChange() const { return statusSubject_.values(); }

std::optional<HeartbeatStatus> RealtimeClientV2::heartbeatStatus() const { return heartbeatSubject_.value(); }

core::AsyncStream<HeartbeatStatus> RealtimeClientV2::heartbeat() const {
  auto source = std::make_shared<core::AsyncStream<std::optional<HeartbeatStatus>>>(heartbeatSubject_.values());
  auto iterator =
      std::make_shared<core::AsyncStream<std::optional<HeartbeatStatus>>::Iterator>(source->makeAsyncIterator());
  // The source is captured beside its iterator, so it lives as long as the returned stream.
  return core::AsyncStream<HeartbeatStatus>::unfolding([source, iterator] { return nextPresent(iterator); });
}

RealtimeClientV2::Token RealtimeClientV2::onStatusChange(std::function<void(RealtimeClientStatus)> listener) const {
  auto task = statusSubject_.onChange(std::nullopt, std::move(listener));
  // Cancelling the token cancels the task that delivers to the listener.
  return helpers::ObservationToken::make([task] { task.cancel(); });
}

RealtimeClientV2::Token RealtimeClientV2::onHeartbeat(std::function<void(HeartbeatStatus)> listener) const {
  auto task = heartbeatSubject_.onChange(std::nullopt, [listener = std::move(listener)](const auto& status) {
    // Before the first beat the subject holds nothing, and the listener is not called.
    if (status) listener(*status);
  });
  return helpers::ObservationToken::make([task] { task.cancel(); });
}

core::URL RealtimeClientV2::endpointURL() const {
  const core::URL withScheme = withWebSocketScheme(url_);
  const auto& text = withScheme.string();
  const auto path = withScheme.rawPath();
  const auto pathStart = offsetIn(withScheme, path);
  // For the path "/realtime/v1", this gives "/realtime/v1/websocket". A bare "/" gives
  // "//websocket", collapsed to "/websocket". The text before and after the path is kept as is.
  auto rewritten = text.substr(0, pathStart) + collapsingDoubleSlashes(std::string(path) + "/websocket") +
                   text.substr(pathStart + path.size());
  auto withPath = core::URL::parse(rewritten);
  // If the rewritten text does not parse, only the scheme change survives, without the query
  // items.
  if (!withPath) return withScheme;

  std::vector<helpers::QueryItem> items;
  // Added in this order; "apikey" only when the client has a key, "log_level" only when a level is
  // set.
  if (apikey_) items.push_back({"apikey", *apikey_});
  items.push_back({"vsn", "1.0.0"});
  if (options_.logLevel) items.push_back({"log_level", std::string(toString(*options_.logLevel))});
  return helpers::appendingQueryItems(*withPath, items);
}

std::shared_ptr<RealtimeChannelV2> RealtimeClientV2::channel(const std::string& name, ChannelConfigure configure) {
  const auto topic = "realtime:" + name;
  if (auto existing = mutableState_->withValue([&](MutableState& state) -> std::shared_ptr<RealtimeChannelV2> {
        auto found = state.channels.find(topic);
        // The first lookup hands back an existing channel without running `configure`.
        return found == state.channels.end() ? nullptr : found->second;
      })) {
    return existing;
  }
  // The caller's function runs outside the lock: it may well ask this client for something.
  RealtimeChannelConfig config;
  if (configure) configure(config);
  // The channel holds the client weakly, so it does not keep its client alive.
  auto made = std::make_shared<RealtimeChannelV2>(topic, std::move(config), weak_from_this(), options_.logger);
  // Another caller may have registered the topic meanwhile; the first registration stands.
  return mutableState_->withValue([&](MutableState& state) {
    // emplace never overwrites, so when another caller won, `made` is dropped and the registered
    // channel is returned.
    auto [position, inserted] = state.channels.emplace(topic, made);
    return position->second;
  });
}

void RealtimeClientV2::addChannel(std::shared_ptr<RealtimeChannelV2> channel) {
  // operator[] replaces any channel already under this topic.
  mutableState_->withValue([&](MutableState& state) { state.channels[channel->topic()] = channel; });
}

std::map<std::string, std::shared_ptr<RealtimeChannelV2>> RealtimeClientV2::channels() const {
  // Returns a copy taken under the lock; later registrations do not show in it.
  return mutableState_->read(&MutableState::channels);
}

void RealtimeClientV2::_remove(const RealtimeChannelV2& channel) {
  mutableState_->withValue([&](MutableState& state) {
    auto found = state.channels.find(channel.topic());
    // Matched by address, so a stale channel cannot take out the one that replaced it under the
    // same topic.
    if (found != state.channels.end() && found->second.get() == &channel) state.channels.erase(found);
  });
}

core::awaitable<void> RealtimeClientV2::removeChannel(std::shared_ptr<RealtimeChannelV2> channel) {
  // Only a subscribed channel is told to leave; any other is just taken out of the registry.
  if (channel->status() == RealtimeChannelStatus::subscribed) {
    auto leaving = channel->unsubscribe();
    co_await std::move(leaving);
  }
  // Only this very channel goes: another registered under its topic since then stays.
  const bool empty = mutableState_->withValue([&](MutableState& state) {
    auto found = state.channels.find(channel->topic());
    if (found != state.channels.end() && found->second == channel) state.channels.erase(found);
    // Checked in the same locked step as the erase, so another caller's registration cannot come
    // between the two.
    return state.channels.empty();
  });
  if (empty) {
    logDebug("No more subscribed channel in socket");
    // Also reached when the channel was not registered but the map is already empty.
    disconnect();
  }
}

core::awaitable<void> RealtimeClientV2::removeAllChannels() {
  std::vector<core::Task<void>> removals;
  // Iterates a snapshot, so channels added meanwhile are not removed.
  for (auto& [topic, channel] : channels()) {
    // Each removal runs as its own child task, so all unsubscribes proceed at once. The strong
    // `self` keeps the client alive until each finishes.
    removals.push_back(core::spawnChild(core::globalExecutor(), [self = shared_from_this(), channel = channel] {
      return self->removeChannel(channel);
    }));
  }
  // The removals are awaited in map order, and this returns once all have finished.
  for (auto& removal : removals) {
    auto done = removal.value();
    co_await std::move(done);
  }
}

}  // namespace pelk::realtime
