#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/Helpers/AsyncValueSubject.h"
#include "Sources/Helpers/HTTPClientType.h"
#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Helpers/ObservationToken.h"
#include "Sources/Realtime/HeartbeatStatus.h"
#include "Sources/Realtime/RealtimeChannelConfig.h"
#include "Sources/Realtime/RealtimeClientOptions.h"
#include "Sources/Realtime/RealtimeClientProtocol.h"
#include "Sources/Realtime/RealtimeClientStatus.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "Sources/Realtime/WebSocket.h"

namespace pelk::realtime {

class RealtimeChannelV2;

// The client of the realtime service: one websocket to its endpoint, shared by any number of
// channels, kept alive by a heartbeat and dialled again after any failure.
//
// Made only through make(), owned by std::shared_ptr. The client owns its channels; they, and
// every task the client starts, hold it weakly, so dropping the last user reference releases it:
// its tasks are cancelled and its socket is closed.
//
// Thread-safety: every member may be called from any thread. The mutable state sits behind one
// recursive lock; the status and heartbeat subjects have their own. The connection attempt, the
// receive loop, the heartbeat loop, the reconnection and the rejoin each run as an independent
// task on the global executor; delays sleep on the library clock (helpers::_clock()).
//
// Time-outs: the client adds none of its own. connect() waits until the client is connected, or
// until a disconnect() gives the attempt up; each dial is bounded by the transport's handshake
// time-out, after which the client tries again every `reconnectDelay` seconds.
class RealtimeClientV2 final : public RealtimeClientProtocol, public std::enable_shared_from_this<RealtimeClientV2> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Opens a connection to a "ws"/"wss" URL with the given handshake headers, or throws.
  using WebSocketTransport =
      std::function<core::awaitable<std::shared_ptr<WebSocket>>(core::URL, std::map<std::string, std::string>)>;
  using Token = std::shared_ptr<helpers::ObservationToken>;
  using ChannelConfigure = std::function<void(RealtimeChannelConfig&)>;

  // The older way to describe a client. Its `apiKey` becomes the "apiKey" header when the
  // headers have none, so a client made from it always has its key.
  struct Configuration {
    core::URL url;
    std::string apiKey;
    std::map<std::string, std::string> headers = {};
    double heartbeatInterval = RealtimeClientOptions::defaultHeartbeatInterval;
    double reconnectDelay = RealtimeClientOptions::defaultReconnectDelay;
    double timeoutInterval = RealtimeClientOptions::defaultTimeoutInterval;
    bool disconnectOnSessionLoss = RealtimeClientOptions::defaultDisconnectOnSessionLoss;
    bool connectOnSubscribe = RealtimeClientOptions::defaultConnectOnSubscribe;
    std::shared_ptr<const helpers::LibraryLogger> logger = nullptr;

    // The options a client made from this configuration runs with.
    RealtimeClientOptions options() const;
  };

  // The "X-Client-Info" value this client sends when the caller sets none; channels repeat it
  // as their join "version".
  static const std::string& clientInfo();

  // `options.headers` must hold "apiKey" (a missing key is reported as misuse). The transport is
  // the URL-session websocket; the HTTP client fetches with `options.fetch` or the shared URL
  // session and logs through `options.logger` when there is one.
  static std::shared_ptr<RealtimeClientV2> make(core::URL url, RealtimeClientOptions options);
  static std::shared_ptr<RealtimeClientV2> make(core::URL url, RealtimeClientOptions options,
                                                WebSocketTransport wsTransport,
                                                std::shared_ptr<helpers::HTTPClientType> http);
  static std::shared_ptr<RealtimeClientV2> make(const Configuration& configuration);
  static std::shared_ptr<RealtimeClientV2> make(const Configuration& configuration, WebSocketTransport wsTransport,
                                                std::shared_ptr<helpers::HTTPClientType> http);

  RealtimeClientV2(Passkey, core::URL url, RealtimeClientOptions options, WebSocketTransport wsTransport,
                   std::shared_ptr<helpers::HTTPClientType> http);
  ~RealtimeClientV2() override;
  RealtimeClientV2(const RealtimeClientV2&) = delete;
  RealtimeClientV2& operator=(const RealtimeClientV2&) = delete;

  // What a channel uses of its client.
  RealtimeClientStatus status() const override;
  const RealtimeClientOptions& options() const override { return options_; }
  core::awaitable<void> connect() override;
  void push(RealtimeMessageV2 message) override;
  std::string makeRef() override;
  void _remove(const RealtimeChannelV2& channel) override;
  std::optional<std::string> accessToken() const override;
  const core::URL& url() const override { return url_; }
  const std::optional<std::string>& apikey() const override { return apikey_; }
  std::shared_ptr<helpers::HTTPClientType> http() const override { return http_; }

  // Status and heartbeat. Streams buffer without bound; listeners run on the global executor.
  // The heartbeat stream and listener skip the time before the first heartbeat.
  core::AsyncStream<RealtimeClientStatus> statusChange() const;
  core::AsyncStream<HeartbeatStatus> heartbeat() const;
  std::optional<HeartbeatStatus> heartbeatStatus() const;
  Token onStatusChange(std::function<void(RealtimeClientStatus)> listener) const;
  Token onHeartbeat(std::function<void(HeartbeatStatus)> listener) const;

  // Connection. connect(reconnect) starts an attempt unless one is under way or the client is
  // connected, then waits with every other caller; a reconnecting attempt first waits
  // `reconnectDelay`. Never throws.
  core::awaitable<void> connect(bool reconnect);
  // Closes the socket with the code and reason (none: the connection is dropped), stops every
  // task, drops unsent messages and gives up waiting connect() calls. Channels and the access
  // token stay.
  void disconnect(std::optional<int> code = std::nullopt, std::optional<std::string> reason = std::nullopt);
  // Drops the connection (passing the reason to the socket's close) and dials again after
  // `reconnectDelay`, for as long as it takes; a newer call replaces one still waiting. The
  // channels are joined again once the connection is back.
  void reconnect(std::optional<std::string> disconnectReason = std::nullopt);

  // The URL each attempt dials: the base URL with ws/wss for http/https, "/websocket" appended
  // to the path (doubled slashes collapsed), and "apikey", "vsn" and "log_level" appended to the
  // query.
  core::URL endpointURL() const;

  // Channels. channel() returns the one registered for "realtime:<name>", or registers a new one
  // made with the default configuration changed by `configure`.
  std::shared_ptr<RealtimeChannelV2> channel(const std::string& name, ChannelConfigure configure = {});
  // Registers `channel` under its topic, in place of any other.
  void addChannel(std::shared_ptr<RealtimeChannelV2> channel);
  // Unsubscribes the channel when it is subscribed, takes it out, and disconnects when it was
  // the last one.
  core::awaitable<void> removeChannel(std::shared_ptr<RealtimeChannelV2> channel);
  core::awaitable<void> removeAllChannels();
  std::map<std::string, std::shared_ptr<RealtimeChannelV2>> channels() const;

  // Stores a token and hands it to the subscribed channels when it differs from the stored one.
  // Without an argument the token comes from `options.accessToken`: none given (or no provider)
  // clears the token and sends null; a provider that throws leaves everything as it is.
  core::awaitable<void> setAuth(std::optional<std::string> token = std::nullopt);

 private:
  struct MutableState {
    std::optional<std::string> accessToken;
    std::int64_t ref = 0;
    std::optional<std::string> pendingHeartbeatRef;
    std::optional<core::Task<void>> heartbeatTask;
    std::optional<core::Task<void>> messageTask;
    std::optional<core::Task<void>> connectionTask;
    std::optional<core::Task<void>> reconnectTask;
    // Kept so a disconnect stops it: a rejoin that went on would connect the client again.
    std::optional<core::Task<void>> rejoinTask;
    std::map<std::string, std::shared_ptr<RealtimeChannelV2>> channels;
    std::vector<std::function<void()>> sendBuffer;
    std::shared_ptr<WebSocket> conn;
    // The attempt allowed to install its socket; 0 when none is (a disconnect gives it up).
    std::uint64_t currentAttempt = 0;
    std::uint64_t lastAttempt = 0;
    // The last attempt that set the status.
    std::uint64_t statusAttempt = 0;
    // Counts the disconnects that give up waiting connect() calls.
    std::uint64_t givenUp = 0;
  };
  using State = concurrency_extras::LockIsolated<MutableState>;

  // Connection.
  // Starts an attempt unless one is under way.
  void startConnecting(bool reconnect);
  // Under the state lock: starts an attempt and makes it the current one.
  void startAttempt(MutableState& state, bool reconnect);
  static core::awaitable<void> runConnectionAttempt(std::weak_ptr<RealtimeClientV2> weak, bool reconnect,
                                                    std::uint64_t attempt);
  // Each step checks, under the state lock, that `attempt` is still the current one.
  bool setStatusIfCurrent(std::uint64_t attempt, RealtimeClientStatus status);
  void onConnected(bool reconnect, std::uint64_t attempt);
  // givesUp: the user's disconnect, which ends waiting connect() calls; reconnects: the start of
  // a reconnection, whose attempt (dialling after `reconnectDelay`) starts in the same locked step.
  enum class ResetKind { givesUp, reconnects };
  // False when a disconnect by the user came since `expectedGivenUp` was read: nothing is done.
  bool reset(std::optional<int> code, std::optional<std::string> reason, ResetKind kind,
             std::optional<std::uint64_t> expectedGivenUp = std::nullopt);

  // Heartbeat and reconnection.
  // Each connection has its own heartbeat task: one that a reset cancelled just after its wait
  // ended beats for `conn` only, never for the connection that replaced it.
  static core::awaitable<void> runHeartbeat(std::weak_ptr<RealtimeClientV2> weak, double interval,
                                            std::shared_ptr<WebSocket> conn);
  core::awaitable<void> sendHeartbeat(const std::shared_ptr<WebSocket>& conn);
  // From inside the state lock: the caller cancels the task it returns once outside.
  std::optional<core::Task<void>> startReconnection(MutableState& state, std::optional<std::string> disconnectReason);
  // Reconnects only while `conn` is still the connection in use.
  void reconnectIfCurrent(const std::shared_ptr<WebSocket>& conn, std::optional<std::string> disconnectReason);
  static core::awaitable<void> runReconnection(std::weak_ptr<RealtimeClientV2> weak,
                                               std::optional<std::string> disconnectReason, std::uint64_t givenUp);
  static core::awaitable<void> rejoinChannels(std::vector<std::shared_ptr<RealtimeChannelV2>> channels);

  // Sending and receiving.
  std::function<void()> makeSendFunction(RealtimeMessageV2 message);
  static core::awaitable<void> listenForMessages(std::weak_ptr<RealtimeClientV2> weak, std::shared_ptr<WebSocket> conn);
  std::shared_ptr<RealtimeChannelV2> onMessage(const RealtimeMessageV2& message);

  void setStatus(RealtimeClientStatus status);
  // `message` is text or a function giving it, called only when there is a logger.
  template <class Message>
  void logDebug(Message&& message, helpers::LogCallSite where = helpers::LogCallSite::current()) const {
    if (options_.logger) options_.logger->debug(std::forward<Message>(message), {}, where);
  }
  template <class Message>
  void logError(Message&& message, helpers::LogCallSite where = helpers::LogCallSite::current()) const {
    if (options_.logger) options_.logger->error(std::forward<Message>(message), {}, where);
  }

  const core::URL url_;
  const RealtimeClientOptions options_;
  const WebSocketTransport wsTransport_;
  const std::shared_ptr<State> mutableState_;
  const std::shared_ptr<helpers::HTTPClientType> http_;
  const std::optional<std::string> apikey_;
  helpers::AsyncValueSubject<RealtimeClientStatus> statusSubject_;
  helpers::AsyncValueSubject<std::optional<HeartbeatStatus>> heartbeatSubject_;
};

}  // namespace pelk::realtime
