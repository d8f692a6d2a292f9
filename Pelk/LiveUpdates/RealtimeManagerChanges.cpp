// What the listen tasks do with the changes of the five channels, and the two debounces.

#include <exception>
#include <utility>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/UUID.h"
#include "Sources/Helpers/SharedClock.h"

namespace pelk {

using realtime::AnyAction;
using realtime::InsertAction;

namespace {

// The row's value under `key` when it is a JSON string.
std::optional<std::string> stringField(const helpers::JSONObject& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end()) return std::nullopt;
  if (const auto* text = found->second.stringIfPresent()) return *text;
  return std::nullopt;
}

}  // namespace

core::awaitable<void> RealtimeManager::listenCollabSessions(std::weak_ptr<RealtimeManager> weak,
                                                            core::AsyncStream<AnyAction> changes) {
  const core::Logger log("com.pelk.desktop", "RealtimeManager");
  auto iterator = changes.makeAsyncIterator();
  for (;;) {
    auto next = iterator.next();
    auto change = co_await std::move(next);
    // A change handed over just before our own disconnect belongs to the ended connection.
    if (!change || core::isCancelled()) break;
    log.info("collab_sessions change received");
    if (auto self = weak.lock()) self->handleCollabSessionChange();
  }
  streamEnded(weak);
}

core::awaitable<void> RealtimeManager::listenShareNotificationInserts(std::weak_ptr<RealtimeManager> weak,
                                                                      core::AsyncStream<InsertAction> changes) {
  auto iterator = changes.makeAsyncIterator();
  for (;;) {
    auto next = iterator.next();
    auto insert = co_await std::move(next);
    // A change handed over just before our own disconnect belongs to the ended connection.
    if (!insert || core::isCancelled()) break;
    // The title is logged before the manager is looked for, as every insert is reported.
    const auto title = stringField(insert->record, "title").value_or("New notification");
    const core::Logger log("com.pelk.desktop", "RealtimeManager");
    log.info("New share notification: %s", title);
    if (auto self = weak.lock()) self->handleShareNotificationInsert(*insert);
  }
  streamEnded(weak);
}

core::awaitable<void> RealtimeManager::listenShareNotificationChanges(std::weak_ptr<RealtimeManager> weak,
                                                                      core::AsyncStream<AnyAction> changes) {
  auto iterator = changes.makeAsyncIterator();
  for (;;) {
    auto next = iterator.next();
    auto change = co_await std::move(next);
    // A change handed over just before our own disconnect belongs to the ended connection.
    if (!change || core::isCancelled()) break;
    if (auto self = weak.lock()) self->scheduleShareNotificationRefresh();
  }
  streamEnded(weak);
}

void RealtimeManager::streamEnded(const std::weak_ptr<RealtimeManager>& weak) {
  // Our own disconnect cancels the task first; only an end the service caused is a drop. That
  // holds for every channel: a share channel the service closed would otherwise leave the
  // manager counting itself connected while shares no longer arrive, and every later connect
  // for the key would stop at its first guard.
  if (core::isCancelled()) return;
  if (weak.expired()) return;
  // The drop disconnects, which cancels this very task: the handling runs in a task of its own
  // so the teardown and the reconnect it schedules complete all the same.
  core::spawn(core::mainExecutor(), [weak] { return runChannelDrop(weak); });
}

void RealtimeManager::handleCollabSessionChange() {
  if (sessionDebounceTask_) sessionDebounceTask_->cancel();
  sessionDebounceTask_ = core::spawn(core::mainExecutor(), [weak = weak_from_this()] {
    return runDebounce(weak, sessionDebounceInterval, AppNotificationName::sessionStateChanged, true);
  });
}

void RealtimeManager::handleShareNotificationInsert(const InsertAction& insert) {
  const auto& row = insert.record;
  auto identifier = stringField(row, "id").value_or(core::UUID::random().uuidString());
  const auto title = stringField(row, "title").value_or("New notification");
  const auto message = stringField(row, "message");
  std::string body = title;
  if (message && !message->empty()) body += "\n\"" + *message + "\"";
  if (dependencies_.showNotification) dependencies_.showNotification(std::move(identifier), "Shared with you", body);
  scheduleShareNotificationRefresh();
}

void RealtimeManager::scheduleShareNotificationRefresh() {
  if (notificationDebounceTask_) notificationDebounceTask_->cancel();
  notificationDebounceTask_ = core::spawn(core::mainExecutor(), [weak = weak_from_this()] {
    return runDebounce(weak, shareNotificationDebounceInterval, AppNotificationName::shareNotificationsChanged, false);
  });
}

core::awaitable<void> RealtimeManager::runDebounce(std::weak_ptr<RealtimeManager> weak, double seconds,
                                                   std::string_view notification, bool logsSettled) {
  try {
    auto clock = helpers::_clock();
    auto sleeping = clock->sleep(seconds);
    co_await std::move(sleeping);
  } catch (const core::CancellationError&) {
    co_return;
  }
  // A cancel that came as the sleep ended still wins: a replaced debounce never posts.
  if (core::isCancelled()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  if (logsSettled) self->log_.info("Session debounce settled, refreshing");
  self->dependencies_.notifications->post(notification);
}

}  // namespace pelk
