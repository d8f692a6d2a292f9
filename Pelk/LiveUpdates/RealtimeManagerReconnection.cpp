// Ending a connection, and bringing one back after a failure or a drop.

#include <algorithm>
#include <cmath>
#include <utility>

#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Sources/Helpers/SharedClock.h"

namespace pelk {

core::awaitable<void> RealtimeManager::disconnect() {
  PELK_ASSERT_MAIN();
  auto teardown = beginTeardown(true);
  auto tearingDown = runTeardown(std::move(teardown));
  co_await std::move(tearingDown);
}

RealtimeManager::Teardown RealtimeManager::beginTeardown(bool clearsConnecting) {
  ++epoch_;
  Teardown teardown;
  // Listen tasks first, so no channel's end while it is removed reads as a drop.
  teardown.listenTasks = std::exchange(listenTasks_, {});
  for (const auto& task : teardown.listenTasks) task.cancel();
  if (subscriptionTask_) {
    subscriptionTask_->cancel();
    subscriptionTask_.reset();
  }
  for (auto& channel : channels_) teardown.channels.push_back(std::exchange(channel, nullptr));
  for (auto* task : {&sessionDebounceTask_, &notificationDebounceTask_, &reconnectTask_}) {
    if (*task) (*task)->cancel();
    task->reset();
  }
  teardown.client = std::exchange(realtimeClient_, nullptr);
  isConnected = false;
  connectedKey_.reset();
  if (clearsConnecting) {
    isConnecting_ = false;
    connectingKey_.reset();
    connectingID_ = 0;
    requestedKey_.reset();
  }
  return teardown;
}

core::awaitable<void> RealtimeManager::runTeardown(Teardown teardown) {
  // In a task of its own: a caller cancelled meanwhile (a listen task that saw its channel drop,
  // a reconnect the failure cancels) still sees every channel removed and the client closed.
  auto task = core::spawn(core::mainExecutor(), [teardown = std::move(teardown), log = log_] {
    return finishTeardown(teardown, log);
  });
  auto finishing = task.value();
  co_await std::move(finishing);
}

core::awaitable<void> RealtimeManager::finishTeardown(Teardown teardown, core::Logger log) {
  if (teardown.client) {
    for (const auto& channel : teardown.channels) {
      if (!channel) continue;
      try {
        auto removing = teardown.client->removeChannel(channel);
        co_await std::move(removing);
      } catch (const std::exception&) {
        // A removal reports nothing to us: the client is closed below all the same.
      }
    }
    teardown.client->disconnect();
  }
  log.info("Realtime disconnected");
}

void RealtimeManager::scheduleReconnect(ConnectionKey key) {
  if (reconnectTask_) reconnectTask_->cancel();
  const std::int64_t attempts = reconnectAttempts_;
  if (attempts > maxReconnectAttempts - 1) {
    log_.error("Realtime reconnect limit reached (%ld attempts), giving up", static_cast<long>(maxReconnectAttempts));
    return;
  }
  const double delay = std::min(std::pow(2.0, static_cast<double>(attempts)), maxReconnectDelay);
  reconnectAttempts_ = attempts + 1;
  log_.info("Scheduling Realtime reconnect in %fs (attempt %ld/%ld)", delay, static_cast<long>(reconnectAttempts_),
            static_cast<long>(maxReconnectAttempts));
  reconnectTask_ = core::spawn(core::mainExecutor(), [weak = weak_from_this(), key = std::move(key), delay] {
    return runReconnect(weak, key, delay);
  });
}

core::awaitable<void> RealtimeManager::runReconnect(std::weak_ptr<RealtimeManager> weak, ConnectionKey key,
                                                    double delay) {
  auto sleeping = sleepUnlessCancelled(delay);
  if (!co_await std::move(sleeping)) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  // Signed out while waiting: nothing to reconnect for, and nothing to say.
  if (!self->readAccessToken()) co_return;
  self->log_.info("Attempting Realtime reconnect");
  auto connecting = self->connectTo(std::move(key), ConnectOrigin::reconnect);
  co_await std::move(connecting);
}

core::awaitable<void> RealtimeManager::runChannelDrop(std::weak_ptr<RealtimeManager> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  auto handling = self->handleChannelDrop();
  co_await std::move(handling);
}

core::awaitable<void> RealtimeManager::handleChannelDrop() {
  const auto key = connectedKey_;
  if (!key) co_return;
  if (!isConnected.get()) co_return;
  log_.error("Realtime channel dropped, will reconnect");
  auto teardown = beginTeardown(true);
  const std::uint64_t epoch = epoch_;
  const std::uint64_t connects = lastConnectID_;
  auto tearingDown = runTeardown(std::move(teardown));
  co_await std::move(tearingDown);
  // Someone else decided meanwhile (a sign-out, a connect to another organisation): a reconnect
  // to the dropped key would undo that when its delay ran out.
  if (epoch_ != epoch || lastConnectID_ != connects) co_return;
  scheduleReconnect(*key);
}

}  // namespace pelk
