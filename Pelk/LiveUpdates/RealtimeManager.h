#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Core/BackendTarget.h"
#include "Pelk/Core/SharedInstance.h"
#include "Pelk/LiveUpdates/RealtimeProject.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Published.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeClientOptions.h"
#include "Sources/Realtime/RealtimeClientV2.h"

namespace pelk {

// Keeps the menu bar live between its polls: one realtime connection at a time, for one
// organisation and account, with five postgres-change channels. Changes become the app
// notifications "sessionStateChanged" (2 s after a burst of collab-session changes) and
// "shareNotificationsChanged" (1 s after a burst of share or reaction changes), and a share
// addressed to the account also becomes a "Shared with you" desktop notification. A failed
// subscription or a channel the service ends brings a reconnect with capped back-off.
//
// Made with std::make_shared (its tasks hold it weakly). Its collaborators come in through
// Dependencies, so the application wires the keychain, the configuration and the notification
// poster, and tests point the client at a fake service.
//
// Thread-safety: main executor only, every member (accountIdFromToken excepted). Time-outs: those
// of the realtime client (each join at most 10 s, 5 attempts); every delay here (debounces,
// reconnect waits) sleeps on the library clock (helpers::_clock()).
class RealtimeManager : public std::enable_shared_from_this<RealtimeManager> {
 public:
  // The organisation and account one connection is for.
  struct ConnectionKey {
    std::string orgId;
    std::string accountId;

    friend bool operator==(const ConnectionKey&, const ConnectionKey&) = default;
  };

  using ClientFactory =
      std::function<std::shared_ptr<realtime::RealtimeClientV2>(core::URL, realtime::RealtimeClientOptions)>;
  using ShowNotification = std::function<void(std::optional<std::string> identifier, std::string title, std::string body)>;

  struct Dependencies {
    // The stored access token, or none when signed out. Asked at each connect and reconnect (on
    // the main executor) and each time the client wants a token (at each join on the main
    // executor, after each heartbeat on the I/O thread that carries every socket and deadline),
    // so it must be safe on any thread and must never wait: the application answers from the
    // keychain's memory, never from the secret store.
    std::function<std::optional<std::string>()> accessToken;
    // The backend chosen now; read when a connect makes its client.
    std::function<BackendTarget()> backendTarget;
    RealtimeProjects projects;
    // Shows a desktop notification (the application's NotificationPoster).
    ShowNotification showNotification;
    // Where "sessionStateChanged" and "shareNotificationsChanged" are posted.
    core::NotificationCenter* notifications = &core::NotificationCenter::defaultCenter();
    // Makes the client of a connection; by default the client over real websockets.
    ClientFactory makeClient = defaultClientFactory();
  };

  static constexpr std::int64_t maxReconnectAttempts = 8;
  static constexpr double maxReconnectDelay = 60.0;
  static constexpr double sessionDebounceInterval = 2.0;
  static constexpr double shareNotificationDebounceInterval = 1.0;

  // The application's instance, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<RealtimeManager> shared() { return SharedInstance<RealtimeManager>::get("RealtimeManager"); }

  static ClientFactory defaultClientFactory();

  explicit RealtimeManager(Dependencies dependencies);
  ~RealtimeManager();
  RealtimeManager(const RealtimeManager&) = delete;
  RealtimeManager& operator=(const RealtimeManager&) = delete;

  // True from a connect whose five subscriptions all succeeded until the next disconnect.
  core::Published<bool> isConnected{false};

  // Connects to the key of `orgId` and `accountId` unless it is connected already, another
  // connect is under way, an id could reshape a row filter, or no token is stored; a connection
  // to another key is ended first. Never throws: a failed subscription is logged and followed by
  // a reconnect. A disconnect that comes while it subscribes ends it ("Realtime connect aborted").
  // A call that meets another connect under way returns at once; the newest key so asked for is
  // connected (in a task of its own) once the running connect ends, unless it is that connect's
  // key or a disconnect or another connect came first. A failed connect then schedules no
  // reconnect to its own key.
  core::awaitable<void> connect(std::string orgId, std::string accountId);

  // Ends the connection, the pending debounces and the pending reconnect; always ends with
  // "Realtime disconnected". Never throws. The teardown runs in a task of its own, so it completes
  // even when the caller is cancelled meanwhile.
  core::awaitable<void> disconnect();

  // The "account_id" claim of a JSON Web Token's payload, read without checking the signature;
  // none for any malformed token. Pure: safe from any thread, never throws.
  static std::optional<std::string> accountIdFromToken(std::string_view token);

  // Whether `id` may go into a row filter as it is: not empty, valid UTF-8, and free of ',', '(',
  // ')', white space and control characters. Pure.
  static bool isUsableFilterValue(std::string_view id);

  // State, for observers and tests.
  bool isConnecting() const noexcept { return isConnecting_; }
  const std::optional<ConnectionKey>& connectingKey() const noexcept { return connectingKey_; }
  const std::optional<ConnectionKey>& connectedKey() const noexcept { return connectedKey_; }
  std::int64_t reconnectAttempts() const noexcept { return reconnectAttempts_; }
  const std::shared_ptr<realtime::RealtimeClientV2>& realtimeClient() const noexcept { return realtimeClient_; }
  // The channels of the connection, in subscription order (absent ones left out).
  std::vector<std::shared_ptr<realtime::RealtimeChannelV2>> channels() const;
  std::size_t listenTaskCount() const noexcept { return listenTasks_.size(); }
  bool hasPendingReconnect() const;

 private:
  enum class ChannelSlot { sessions, notificationInsert, targetNotifications, actorNotifications, reactions };
  static constexpr std::size_t channelCount = 5;

  // What a disconnect took from the manager, to finish off in a task of its own.
  struct Teardown {
    std::vector<core::Task<void>> listenTasks;
    std::vector<std::shared_ptr<realtime::RealtimeChannelV2>> channels;  // in field order, maybe null
    std::shared_ptr<realtime::RealtimeClientV2> client;
  };

  // connect. A reconnect's connect that meets another connect under way is not remembered: the
  // key it retries may be one the user has left since.
  enum class ConnectOrigin { request, reconnect };
  core::awaitable<void> connectTo(ConnectionKey key, ConnectOrigin origin);
  // After a connect for `finished`: starts the connect of the key asked for meanwhile, if another.
  void followRequestedKey(const ConnectionKey& finished);
  static core::awaitable<void> connectRequestedKey(std::weak_ptr<RealtimeManager> weak);
  std::shared_ptr<realtime::RealtimeClientV2> makeClient();
  std::optional<std::string> readAccessToken() const;
  static core::awaitable<void> runSubscriptions(std::weak_ptr<RealtimeManager> weak, ConnectionKey key,
                                                std::uint64_t epoch);
  core::awaitable<void> subscribeCollabSessions(std::string orgId, std::uint64_t epoch);
  core::awaitable<void> subscribeShareNotificationInserts(std::string orgId, std::string accountId, std::uint64_t epoch);
  core::awaitable<void> subscribeTargetNotificationChanges(std::string orgId, std::string accountId,
                                                           std::uint64_t epoch);
  core::awaitable<void> subscribeActorNotificationChanges(std::string orgId, std::string accountId, std::uint64_t epoch);
  core::awaitable<void> subscribeReactions(std::string orgId, std::string accountId, std::uint64_t epoch);
  template <class Action>
  using Listener = core::awaitable<void> (*)(std::weak_ptr<RealtimeManager>, core::AsyncStream<Action>);
  // One subscription: the channel, its change stream registered before the join (so the join asks
  // for that binding), the join, then the listen task.
  template <class Action>
  core::awaitable<void> subscribe(std::string channelName, ChannelSlot slot, std::string table,
                                  std::optional<realtime::RealtimePostgresFilter> filter, std::uint64_t epoch,
                                  Listener<Action> listen);
  // Stores a joined channel and starts its listen task, unless a disconnect came during the join.
  bool adoptChannel(ChannelSlot slot, std::shared_ptr<realtime::RealtimeChannelV2> channel, std::uint64_t epoch);
  void clearConnectingIf(std::uint64_t connectID);

  // Listen tasks and debounces.
  static core::awaitable<void> listenCollabSessions(std::weak_ptr<RealtimeManager> weak,
                                                    core::AsyncStream<realtime::AnyAction> changes);
  static core::awaitable<void> listenShareNotificationInserts(std::weak_ptr<RealtimeManager> weak,
                                                              core::AsyncStream<realtime::InsertAction> changes);
  static core::awaitable<void> listenShareNotificationChanges(std::weak_ptr<RealtimeManager> weak,
                                                              core::AsyncStream<realtime::AnyAction> changes);
  // A stream that ended without its task being cancelled: the service ended the channel.
  static void streamEnded(const std::weak_ptr<RealtimeManager>& weak);
  void handleCollabSessionChange();
  void handleShareNotificationInsert(const realtime::InsertAction& insert);
  void scheduleShareNotificationRefresh();
  // Sleeps on the shared clock; false when the task was cancelled meanwhile, even as the sleep
  // ended, so a replaced debounce or reconnect never goes on.
  static core::awaitable<bool> sleepUnlessCancelled(double seconds);
  static core::awaitable<void> runDebounce(std::weak_ptr<RealtimeManager> weak, double seconds,
                                           std::string_view notification, bool logsSettled);

  // Reconnection and disconnection.
  // Takes everything from the manager at once (nothing of this connection is left for a later
  // connect to meet) and starts a new epoch; `clearsConnecting` is false for the connect's own
  // teardowns, which keep its flag and key.
  Teardown beginTeardown(bool clearsConnecting);
  static core::awaitable<void> finishTeardown(Teardown teardown, core::Logger log);
  core::awaitable<void> runTeardown(Teardown teardown);
  void scheduleReconnect(ConnectionKey key);
  static core::awaitable<void> runReconnect(std::weak_ptr<RealtimeManager> weak, ConnectionKey key, double delay);
  core::awaitable<void> handleChannelDrop();
  static core::awaitable<void> runChannelDrop(std::weak_ptr<RealtimeManager> weak);

  const Dependencies dependencies_;
  const core::Logger log_;

  std::shared_ptr<realtime::RealtimeClientV2> realtimeClient_;
  std::shared_ptr<realtime::RealtimeChannelV2> channels_[channelCount];
  std::vector<core::Task<void>> listenTasks_;
  std::optional<core::Task<void>> sessionDebounceTask_;
  std::optional<core::Task<void>> notificationDebounceTask_;
  bool isConnecting_ = false;
  std::optional<ConnectionKey> connectingKey_;
  std::optional<ConnectionKey> connectedKey_;
  // The newest key a connect asked for while another connect was under way; cleared when a
  // connect starts and by every disconnect.
  std::optional<ConnectionKey> requestedKey_;
  std::optional<core::Task<void>> reconnectTask_;
  std::int64_t reconnectAttempts_ = 0;

  // Bumped by every teardown: a connect that finds another epoch after an await was overtaken
  // by a disconnect.
  std::uint64_t epoch_ = 0;
  // The connect whose flag and key are set (0: none), so a connect clears only its own.
  std::uint64_t connectingID_ = 0;
  std::uint64_t lastConnectID_ = 0;
  // The subscriptions of the connect under way; a teardown cancels them.
  std::optional<core::Task<void>> subscriptionTask_;
};

}  // namespace pelk
