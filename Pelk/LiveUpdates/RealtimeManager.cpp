#include "Pelk/LiveUpdates/RealtimeManager.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "Platform/Core/MainExecutor.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/RealtimePostgresFilter.h"

namespace pelk {

using realtime::AnyAction;
using realtime::InsertAction;
using realtime::RealtimePostgresFilter;

namespace {

// The client's settings for live updates: a heartbeat every 25 s, a dropped socket dialled again
// after 7 s, each join given 10 s and 5 attempts, and the socket opened by the first join.
realtime::RealtimeClientOptions clientOptions(const std::string& anonKey,
                                              realtime::RealtimeClientOptions::AccessTokenProvider accessToken) {
  realtime::RealtimeClientOptions options(helpers::HTTPFieldDictionary{{"apikey", anonKey}});
  options.heartbeatInterval = 25;
  options.reconnectDelay = 7;
  options.timeoutInterval = 10;
  options.disconnectOnSessionLoss = true;
  options.connectOnSubscribe = true;
  options.maxRetryAttempts = 5;
  options.accessToken = std::move(accessToken);
  return options;
}

// The token as the client asks for it, read on the asking thread: the provider answers from
// memory on any thread without waiting, so a heartbeat's token check needs no hop to the main
// executor and back (two wake-ups every 25 s for nothing). A manager that is gone has no token to
// give.
core::awaitable<std::optional<std::string>> readToken(std::weak_ptr<RealtimeManager> weak,
                                                      std::function<std::optional<std::string>()> read) {
  if (weak.expired() || !read) co_return std::nullopt;
  co_return read();
}

}  // namespace

RealtimeManager::ClientFactory RealtimeManager::defaultClientFactory() {
  return [](core::URL url, realtime::RealtimeClientOptions options) {
    return realtime::RealtimeClientV2::make(std::move(url), std::move(options));
  };
}

RealtimeManager::RealtimeManager(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), log_("com.pelk.desktop", "RealtimeManager") {}

RealtimeManager::~RealtimeManager() {
  // The tasks hold the manager weakly and find it gone; stopping them here only spares them
  // their waits.
  for (const auto& task : listenTasks_) task.cancel();
  for (const auto* task : {&sessionDebounceTask_, &notificationDebounceTask_, &reconnectTask_, &subscriptionTask_}) {
    if (*task) (*task)->cancel();
  }
  if (realtimeClient_) realtimeClient_->disconnect();
}

std::vector<std::shared_ptr<realtime::RealtimeChannelV2>> RealtimeManager::channels() const {
  std::vector<std::shared_ptr<realtime::RealtimeChannelV2>> present;
  for (const auto& channel : channels_) {
    if (channel) present.push_back(channel);
  }
  return present;
}

bool RealtimeManager::hasPendingReconnect() const {
  return reconnectTask_ && !reconnectTask_->isFinished();
}

std::optional<std::string> RealtimeManager::readAccessToken() const {
  return dependencies_.accessToken ? dependencies_.accessToken() : std::nullopt;
}

core::awaitable<void> RealtimeManager::connect(std::string orgId, std::string accountId) {
  return connectTo(ConnectionKey{std::move(orgId), std::move(accountId)}, ConnectOrigin::request);
}

core::awaitable<void> RealtimeManager::connectTo(ConnectionKey key, ConnectOrigin origin) {
  PELK_ASSERT_MAIN();
  // Held for the whole connect: its caller may drop the last other reference meanwhile.
  const auto self = shared_from_this();
  const std::string& orgId = key.orgId;
  const std::string& accountId = key.accountId;

  if (isConnected.get() && connectedKey_ == key) co_return;
  if (isConnecting_) {
    if (connectingKey_ == key) {
      log_.debug("Realtime connect already in progress for org=%s, account=%s", orgId, accountId);
    } else {
      log_.debug("Realtime connect already in progress, skipping org=%s, account=%s", orgId, accountId);
    }
    // The user's newest choice is taken up once the running connect ends; a reconnect to a key
    // the user may have left since is not a choice.
    if (origin == ConnectOrigin::request) requestedKey_ = key;
    co_return;
  }
  // The ids go into row filters as they are: one holding a filter's separators could widen what
  // the service sends us. The ids are not logged: they are what is wrong.
  if (!isUsableFilterValue(orgId) || !isUsableFilterValue(accountId)) {
    log_.error("Cannot connect Realtime - org or account id is not usable in a filter");
    co_return;
  }
  if (!readAccessToken()) {
    log_.error("Cannot connect Realtime - no auth token");
    co_return;
  }

  // Marked before the old connection is torn down, so a connect for a third key that comes
  // meanwhile meets the guard above instead of subscribing a second set of channels.
  const std::uint64_t connectID = ++lastConnectID_;
  requestedKey_.reset();
  // A reconnect still waiting belongs to the connection this one replaces: when its delay ran out
  // it would take the live updates back to a key the user may have left. This connect schedules
  // its own if it fails.
  if (origin == ConnectOrigin::request && reconnectTask_) {
    reconnectTask_->cancel();
    reconnectTask_.reset();
  }
  isConnecting_ = true;
  connectingKey_ = key;
  connectingID_ = connectID;

  std::uint64_t epoch = epoch_;
  if (isConnected.get()) {
    auto teardown = beginTeardown(false);
    epoch = epoch_;
    auto tearingDown = runTeardown(std::move(teardown));
    co_await std::move(tearingDown);
    if (epoch_ != epoch) {
      log_.debug("Realtime connect aborted");
      co_return;
    }
  }

  if (!realtimeClient_) realtimeClient_ = makeClient();

  // The joins run in a task of their own, which a disconnect cancels: a sign-out during the joins
  // stops them at once instead of after their time-outs.
  subscriptionTask_ = core::spawn(core::mainExecutor(), [weak = weak_from_this(), key, epoch] {
    return runSubscriptions(weak, key, epoch);
  });
  const core::Task<void> subscriptions = *subscriptionTask_;
  std::optional<std::string> failure;
  try {
    auto joining = subscriptions.value();
    co_await std::move(joining);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (epoch_ != epoch) {
    // A disconnect (sign-out, another organisation, another backend) came during the joins: it
    // took what was joined, and the connect it belonged to is no longer wanted.
    log_.debug("Realtime connect aborted");
    co_return;
  }
  subscriptionTask_.reset();

  // A channel the service ended while the later ones joined found nothing connected to drop:
  // counting this connection whole would leave that channel silent for good.
  const bool channelEnded = std::any_of(listenTasks_.begin(), listenTasks_.end(),
                                        [](const core::Task<void>& task) { return task.isFinished(); });
  if (!failure && channelEnded) failure = "a channel was closed while the others were joining";

  if (!failure) {
    isConnected = true;
    connectedKey_ = key;
    reconnectAttempts_ = 0;
    log_.info("Realtime connected for org=%s, account=%s", orgId, accountId);
  } else {
    log_.error("Realtime subscribe failed: %s", *failure);
    auto teardown = beginTeardown(false);
    epoch = epoch_;
    auto tearingDown = runTeardown(std::move(teardown));
    co_await std::move(tearingDown);
    if (epoch_ != epoch) {
      log_.debug("Realtime connect aborted");
      co_return;
    }
    // Retrying a key the user has left meanwhile would undo the move when its delay ran out.
    if (!requestedKey_ || *requestedKey_ == key) scheduleReconnect(key);
  }
  clearConnectingIf(connectID);
  followRequestedKey(key);
}

void RealtimeManager::followRequestedKey(const ConnectionKey& finished) {
  if (!requestedKey_) return;
  if (*requestedKey_ == finished) {
    requestedKey_.reset();
    return;
  }
  core::spawn(core::mainExecutor(), [weak = weak_from_this()] { return connectRequestedKey(weak); });
}

core::awaitable<void> RealtimeManager::connectRequestedKey(std::weak_ptr<RealtimeManager> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  // Gone when a disconnect or a newer connect came first: each of those is the newer word.
  auto key = std::exchange(self->requestedKey_, std::nullopt);
  if (!key) co_return;
  auto connecting = self->connectTo(std::move(*key), ConnectOrigin::request);
  co_await std::move(connecting);
}

void RealtimeManager::clearConnectingIf(std::uint64_t connectID) {
  if (connectingID_ != connectID) return;
  isConnecting_ = false;
  connectingKey_.reset();
  connectingID_ = 0;
}

std::shared_ptr<realtime::RealtimeClientV2> RealtimeManager::makeClient() {
  const BackendTarget target = dependencies_.backendTarget ? dependencies_.backendTarget() : BackendTarget::production;
  const RealtimeProject& project = dependencies_.projects.forTarget(target);
  const auto url = core::URL::parse(project.url + "/realtime/v1");
  // The project URLs are the program's own constants (or a test's): a malformed one is a
  // build mistake, not something to recover from at run time.
  if (!url) throw std::logic_error("realtime project URL is not a URL: " + project.url);
  auto accessToken = [weak = weak_from_this(), read = dependencies_.accessToken] {
    return readToken(weak, read);
  };
  return dependencies_.makeClient(*url, clientOptions(project.anonKey, std::move(accessToken)));
}

core::awaitable<void> RealtimeManager::runSubscriptions(std::weak_ptr<RealtimeManager> weak, ConnectionKey key,
                                                        std::uint64_t epoch) {
  auto self = weak.lock();
  if (!self) co_return;
  auto sessions = self->subscribeCollabSessions(key.orgId, epoch);
  co_await std::move(sessions);
  if (self->epoch_ != epoch) co_return;
  auto inserts = self->subscribeShareNotificationInserts(key.orgId, key.accountId, epoch);
  co_await std::move(inserts);
  if (self->epoch_ != epoch) co_return;
  auto targets = self->subscribeTargetNotificationChanges(key.orgId, key.accountId, epoch);
  co_await std::move(targets);
  if (self->epoch_ != epoch) co_return;
  auto actors = self->subscribeActorNotificationChanges(key.orgId, key.accountId, epoch);
  co_await std::move(actors);
  if (self->epoch_ != epoch) co_return;
  auto reactions = self->subscribeReactions(key.orgId, key.accountId, epoch);
  co_await std::move(reactions);
}

bool RealtimeManager::adoptChannel(ChannelSlot slot, std::shared_ptr<realtime::RealtimeChannelV2> channel,
                                   std::uint64_t epoch) {
  if (epoch_ != epoch) return false;
  channels_[static_cast<std::size_t>(slot)] = std::move(channel);
  return true;
}

template <class Action>
core::awaitable<void> RealtimeManager::subscribe(std::string channelName, ChannelSlot slot, std::string table,
                                                 std::optional<RealtimePostgresFilter> filter, std::uint64_t epoch,
                                                 Listener<Action> listen) {
  const auto client = realtimeClient_;
  if (!client) co_return;
  auto channel = client->channel(channelName);
  auto changes = channel->postgresChange<Action>("public", std::move(table), std::move(filter));
  auto joining = channel->subscribeWithError();
  co_await std::move(joining);
  if (!adoptChannel(slot, channel, epoch)) co_return;
  listenTasks_.push_back(core::spawn(core::mainExecutor(), [weak = weak_from_this(), changes, listen] {
    return listen(weak, changes);
  }));
}

core::awaitable<void> RealtimeManager::subscribeCollabSessions(std::string orgId, std::uint64_t epoch) {
  return subscribe<AnyAction>("collab-sessions-" + orgId, ChannelSlot::sessions, "collab_sessions",
                              RealtimePostgresFilter::eq("org_id", orgId), epoch, &listenCollabSessions);
}

core::awaitable<void> RealtimeManager::subscribeShareNotificationInserts(std::string orgId, std::string accountId,
                                                                         std::uint64_t epoch) {
  return subscribe<InsertAction>("share-notification-inserts-" + orgId + "-" + accountId,
                                 ChannelSlot::notificationInsert, "org_share_notifications",
                                 RealtimePostgresFilter::eq("target_id", accountId), epoch,
                                 &listenShareNotificationInserts);
}

core::awaitable<void> RealtimeManager::subscribeTargetNotificationChanges(std::string orgId, std::string accountId,
                                                                          std::uint64_t epoch) {
  return subscribe<AnyAction>("share-notification-target-changes-" + orgId + "-" + accountId,
                              ChannelSlot::targetNotifications, "org_share_notifications",
                              RealtimePostgresFilter::eq("target_id", accountId), epoch,
                              &listenShareNotificationChanges);
}

core::awaitable<void> RealtimeManager::subscribeActorNotificationChanges(std::string orgId, std::string accountId,
                                                                         std::uint64_t epoch) {
  return subscribe<AnyAction>("share-notification-actor-changes-" + orgId + "-" + accountId,
                              ChannelSlot::actorNotifications, "org_share_notifications",
                              RealtimePostgresFilter::eq("actor_id", accountId), epoch,
                              &listenShareNotificationChanges);
}

core::awaitable<void> RealtimeManager::subscribeReactions(std::string orgId, std::string accountId,
                                                          std::uint64_t epoch) {
  return subscribe<AnyAction>("share-notification-reactions-" + orgId + "-" + accountId, ChannelSlot::reactions,
                              "org_share_notification_reactions", std::nullopt, epoch,
                              &listenShareNotificationChanges);
}

}  // namespace pelk
