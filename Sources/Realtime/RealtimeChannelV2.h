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
#include "Sources/Helpers/AsyncValueSubject.h"
#include "Sources/Helpers/JSONObject.h"
#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Helpers/ObservationToken.h"
#include "Sources/Realtime/CallbackManager.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/PostgresChangeEvent.h"
#include "Sources/Realtime/PostgresJoinConfig.h"
#include "Sources/Realtime/PresenceAction.h"
#include "Sources/Realtime/PushStatus.h"
#include "Sources/Realtime/PushV2.h"
#include "Sources/Realtime/RealtimeChannelConfig.h"
#include "Sources/Realtime/RealtimeChannelProtocol.h"
#include "Sources/Realtime/RealtimeChannelStatus.h"
#include "Sources/Realtime/RealtimeClientProtocol.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "Sources/Realtime/RealtimePostgresFilter.h"

namespace pelk::realtime {

// One channel topic on a realtime client's websocket: joins it with retries, hands what arrives
// for it to its listeners and streams, and sends through the client.
//
// Only the client's channel factory makes one; the client owns it, and it holds the client
// weakly. Its own state (join reference, bindings, outstanding pushes, configuration) is confined
// to the main executor; status, listeners and streams may be used from any thread. Time-outs:
// each join attempt and each acknowledged push waits at most the client's `timeoutInterval`.
class RealtimeChannelV2 final : public RealtimeChannelProtocol, public std::enable_shared_from_this<RealtimeChannelV2> {
 public:
  // 64 random bits per call; the retry jitter uses the top 53. Tests put a fixed source in.
  using RandomSource = std::function<std::uint64_t()>;
  using Token = std::shared_ptr<helpers::ObservationToken>;

  RealtimeChannelV2(std::string topic, RealtimeChannelConfig config, std::weak_ptr<RealtimeClientProtocol> socket,
                    std::shared_ptr<const helpers::LibraryLogger> logger);
  ~RealtimeChannelV2() override;
  RealtimeChannelV2(const RealtimeChannelV2&) = delete;
  RealtimeChannelV2& operator=(const RealtimeChannelV2&) = delete;

  const std::string& topic() const noexcept { return topic_; }

  // Status: any thread.
  RealtimeChannelStatus status() const;
  // The current status first, then every later one.
  core::AsyncStream<RealtimeChannelStatus> statusChange() const;
  Token onStatusChange(std::function<void(RealtimeChannelStatus)> listener) const;

  // Main executor only.
  std::optional<std::string> joinRef() const;
  const RealtimeChannelConfig& config() const override;
  std::shared_ptr<RealtimeClientProtocol> socket() const override { return socket_.lock(); }
  const std::shared_ptr<const helpers::LibraryLogger>& logger() const override { return logger_; }

  // Subscription.
  // Joins with retries; throws RealtimeError (every attempt timed out, or the join could not be
  // sent because the client is not connected) or core::CancellationError. Any thread.
  core::awaitable<void> subscribeWithError();
  // The same, with the error dropped. Main executor.
  core::awaitable<void> subscribe();
  // One join attempt. Main executor.
  core::awaitable<void> _subscribe();
  // Leaves the topic: waits for the server's close at most the client's `timeoutInterval`, then
  // counts the channel unsubscribed all the same. Any thread.
  core::awaitable<void> unsubscribe();
  // Hands a new token (or none) to the server. Any thread.
  core::awaitable<void> updateAuth(std::optional<std::string> jwt);

  // Listeners. Any thread; callbacks run on the thread that dispatches the message.
  Token _onPostgresChange(PostgresChangeEvent event, std::string schema, std::optional<std::string> table,
                          std::optional<std::string> filter, CallbackManager::PostgresCallback callback);
  // Action: InsertAction, UpdateAction, DeleteAction or AnyAction.
  template <class Action>
  Token onPostgresChange(std::string schema, std::optional<std::string> table, std::optional<std::string> filter,
                         std::function<void(const Action&)> callback);
  Token onPresenceChange(CallbackManager::PresenceCallback callback);
  Token onBroadcast(std::string event, CallbackManager::BroadcastCallback callback);
  Token onSystem(CallbackManager::SystemCallback callback);

  // Streams: unbounded; ending one (its consumer cancelled or gone) removes its listener. A
  // "phx_close" the channel did not ask for (it was not unsubscribing) ends them all.
  template <class Action>
  core::AsyncStream<Action> postgresChange(std::string schema, std::optional<std::string> table = std::nullopt,
                                           std::optional<RealtimePostgresFilter> filter = std::nullopt);
  template <class Action>
  core::AsyncStream<Action> postgresChange(std::string schema, std::optional<std::string> table,
                                           std::optional<std::string> filter);
  core::AsyncStream<PresenceActionImpl> presenceChange();
  core::AsyncStream<helpers::JSONObject> broadcastStream(std::string event);
  core::AsyncStream<RealtimeMessageV2> system();

  // One message the client read for this topic; never throws.
  core::awaitable<void> onMessage(RealtimeMessageV2 message);

  // Sends `event` with `payload` through the client. Main executor.
  core::awaitable<PushStatus> push(std::string event, std::optional<std::string> ref = std::nullopt,
                                   helpers::JSONObject payload = {});

  // Broadcast and presence.
  // Over the socket when subscribed, else over HTTP; never throws. Main executor.
  core::awaitable<void> broadcast(std::string event, helpers::JSONObject message);
  template <class T>
  core::awaitable<void> broadcast(std::string event, T message);
  // Over HTTP; throws RealtimeError, helpers::TimeoutError or the transport's error. Any thread.
  core::awaitable<void> httpSend(std::string event, helpers::JSONObject message,
                                 std::optional<double> timeout = std::nullopt);
  template <class T>
  core::awaitable<void> httpSend(std::string event, T message, std::optional<double> timeout = std::nullopt);
  // Any thread.
  core::awaitable<void> track(helpers::JSONObject state);
  template <class T>
  core::awaitable<void> track(T state);
  core::awaitable<void> untrack();

  void setRandomSource(RandomSource source);

  // Pushes still waiting for their reply. Main executor; for diagnostics and tests.
  std::size_t outstandingPushCount() const;

 private:
  struct MutableState {
    std::vector<PostgresJoinConfig> clientChanges;
    std::optional<std::string> joinRef;
    std::map<std::string, std::shared_ptr<PushV2>> pushes;
  };

  void setStatus(RealtimeChannelStatus status);
  // Up to `maxAttempts` join attempts with waits between them; see subscribeWithError.
  core::awaitable<void> joinWithRetries(std::int64_t maxAttempts, double timeoutInterval);
  // One join attempt; false when it sent nothing because the client is not connected and may
  // not, or could not, connect. Main executor.
  core::awaitable<bool> joinOnce();
  // The wait after timed-out attempt `attempt` (from 1): min(2^(attempt-1), 30) seconds, give or
  // take a quarter, drawn from random_.
  double retryDelay(std::int64_t attempt) const;
  // Returns once the status is `wanted`, or once the wait is cancelled.
  core::awaitable<void> waitForStatus(RealtimeChannelStatus wanted) const;
  // The options' token provider's answer, else the client's stored token; maybe none.
  static core::awaitable<std::optional<std::string>> findAccessToken(std::shared_ptr<RealtimeClientProtocol> client);
  template <class Message>
  void debug(Message&& message, helpers::LogCallSite where = helpers::LogCallSite::current()) const {
    if (logger_) logger_->debug(std::forward<Message>(message), {}, where);
  }
  template <class Message>
  void error(Message&& message, helpers::LogCallSite where = helpers::LogCallSite::current()) const {
    if (logger_) logger_->error(std::forward<Message>(message), {}, where);
  }

  const std::string topic_;
  const std::weak_ptr<RealtimeClientProtocol> socket_;
  const std::shared_ptr<const helpers::LibraryLogger> logger_;
  const std::shared_ptr<CallbackManager> callbackManager_;
  const std::unique_ptr<helpers::AsyncValueSubject<RealtimeChannelStatus>> statusSubject_;
  // Main executor only.
  MutableState mutableState_;
  RealtimeChannelConfig config_;
  RandomSource random_;

  // Dispatch and streams.
  core::awaitable<void> dispatchMessage(const RealtimeMessageV2& message);
  core::awaitable<void> handleReply(const RealtimeMessageV2& message);
  // A stream fed by one listener: `registerListener` gets the stream's continuation and returns
  // the listener's token, which the stream cancels when it ends.
  template <class T, class Register>
  core::AsyncStream<T> listenerStream(Register registerListener);
  // Keeps `finish` until the stream it ends is over; calling the returned action forgets it.
  std::function<void()> keepStreamFinisher(std::function<void()> finish);
  // Ends every open stream of the channel; consumers get what was buffered, then the end.
  void finishStreams();
  struct OpenStreams;
  static std::shared_ptr<OpenStreams> makeOpenStreams();
  const std::shared_ptr<OpenStreams> openStreams_ = makeOpenStreams();
};

}  // namespace pelk::realtime

#include "Sources/Realtime/RealtimeChannelV2+Templates.h"
