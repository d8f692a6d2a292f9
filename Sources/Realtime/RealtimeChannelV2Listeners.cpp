#include <string>
#include <utility>

#include "Platform/Core/MainExecutor.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

namespace {

// The token of one registration: cancelling it logs and removes the listener. It holds the
// registry weakly, so a token that outlives its channel only logs.
RealtimeChannelV2::Token removalToken(const std::shared_ptr<CallbackManager>& registry,
                                      std::shared_ptr<const helpers::LibraryLogger> logger, const char* kind,
                                      std::int64_t id) {
  return helpers::ObservationToken::make(
      [weakRegistry = std::weak_ptr<CallbackManager>(registry), logger = std::move(logger), kind, id] {
        if (logger) {
          logger->debug([&] { return std::string("Removing ") + kind + " callback with id: " + std::to_string(id); });
        }
        if (auto registry = weakRegistry.lock()) registry->removeCallback(id);
      });
}

// Postgres and presence listeners must be known when the join is built; later ones would never
// reach the server, so they are refused.
bool tooLateToListen(RealtimeChannelStatus status) {
  return status == RealtimeChannelStatus::subscribed || status == RealtimeChannelStatus::subscribing;
}

std::string tooLateMessage(const char* kind, const std::string& topic, const char* plural) {
  return std::string("Cannot add \"") + kind + "\" callbacks for \"" + topic + "\" after `subscribe()`.\n" +
         "Please add all your " + plural + " callbacks before subscribing to the channel.";
}

}  // namespace

RealtimeChannelV2::Token RealtimeChannelV2::_onPostgresChange(PostgresChangeEvent event, std::string schema,
                                                              std::optional<std::string> table,
                                                              std::optional<std::string> filter,
                                                              CallbackManager::PostgresCallback callback) {
  if (tooLateToListen(status())) {
    issue_reporting::reportIssue(tooLateMessage("postgres_changes", topic_, "postgres change"));
    return helpers::ObservationToken::make();
  }
  PostgresJoinConfig binding{event, std::move(schema), std::move(table), std::move(filter), 0};
  // The bindings belong to the main executor; the job keeps registration order there, so a
  // subscribe started after this call (it builds the join on the main executor too) sees it.
  core::MainExecutor::enqueue([weak = weak_from_this(), binding] {
    if (auto self = weak.lock()) self->mutableState_.clientChanges.push_back(binding);
  });
  const auto id = callbackManager_->addPostgresCallback(std::move(binding), std::move(callback));
  return removalToken(callbackManager_, logger_, "postgres", id);
}

RealtimeChannelV2::Token RealtimeChannelV2::onPresenceChange(CallbackManager::PresenceCallback callback) {
  if (tooLateToListen(status())) {
    issue_reporting::reportIssue(tooLateMessage("presence", topic_, "presence"));
    return helpers::ObservationToken::make();
  }
  const auto id = callbackManager_->addPresenceCallback(std::move(callback));
  return removalToken(callbackManager_, logger_, "presence", id);
}

RealtimeChannelV2::Token RealtimeChannelV2::onBroadcast(std::string event, CallbackManager::BroadcastCallback callback) {
  const auto id = callbackManager_->addBroadcastCallback(std::move(event), std::move(callback));
  return removalToken(callbackManager_, logger_, "broadcast", id);
}

RealtimeChannelV2::Token RealtimeChannelV2::onSystem(CallbackManager::SystemCallback callback) {
  const auto id = callbackManager_->addSystemCallback(std::move(callback));
  return removalToken(callbackManager_, logger_, "system", id);
}

}  // namespace pelk::realtime
