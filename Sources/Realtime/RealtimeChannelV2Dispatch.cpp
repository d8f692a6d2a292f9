#include <exception>
#include <string>
#include <utility>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/PresenceAction.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeError.h"

namespace pelk::realtime {

namespace {

constexpr std::string_view redacted = "<redacted>";

// A message as log lines show it: its frame text, with a token it may carry left out.
std::string printed(const RealtimeMessageV2& message) {
  if (!message.payload.contains("access_token")) return message.encode();
  auto copy = message;
  copy.payload["access_token"] = helpers::AnyJSON(redacted);
  return copy.encode();
}

std::string printed(const helpers::JSONObject& payload) { return helpers::AnyJSON(payload).description(); }

// What a reply reports: its ref, the status text as sent and, when the response names postgres
// bindings, those bindings. Throws RealtimeError when there is no ref or no status text.
struct Reply {
  std::string ref;
  std::string statusText;
  std::optional<helpers::AnyJSON> postgresChanges;
};

Reply readReply(const RealtimeMessageV2& message) {
  const auto status = message.payload.find("status");
  if (!message.ref || status == message.payload.end() || !status->second.stringIfPresent()) {
    throw RealtimeError("Received a reply with unexpected payload: " + printed(message));
  }
  Reply reply{*message.ref, *status->second.stringIfPresent(), std::nullopt};
  if (const auto response = message.payload.find("response"); response != message.payload.end()) {
    if (const auto* object = response->second.objectIfPresent()) {
      if (const auto changes = object->find("postgres_changes"); changes != object->end()) {
        reply.postgresChanges = changes->second;
      }
    }
  }
  return reply;
}

// The server's bindings; a value that is not a list gives none, an entry that is not a binding
// fails the whole reply.
std::vector<PostgresJoinConfig> serverBindings(const helpers::AnyJSON& value) {
  std::vector<PostgresJoinConfig> bindings;
  if (const auto* array = value.arrayIfPresent()) {
    bindings.reserve(array->size());
    for (const auto& entry : *array) bindings.push_back(PostgresJoinConfig::fromJSON(entry));
  }
  return bindings;
}

}  // namespace

core::awaitable<void> RealtimeChannelV2::onMessage(RealtimeMessageV2 message) {
  // Whatever one message holds, it costs only itself: a failure is one log line and the message
  // is dropped, and the caller (the client's receive loop, shared by every channel) goes on.
  std::exception_ptr failure;
  try {
    auto dispatch = dispatchMessage(message);
    co_await std::move(dispatch);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && logger_) {
    std::string description;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      description = error.what();
    } catch (...) {
      description = "unknown error";
    }
    logger_->debug("Failed: " + description);
  }
}

core::awaitable<void> RealtimeChannelV2::dispatchMessage(const RealtimeMessageV2& message) {
  const auto eventType = message.eventType();
  if (!eventType) {
    if (logger_) logger_->debug([&] { return "Received message without event type: " + printed(message); });
    co_return;
  }
  switch (*eventType) {
    case RealtimeMessageV2::EventType::system:
      if (message.status() == PushStatus::ok) {
        if (logger_) logger_->debug("Subscribed to channel " + message.topic);
        setStatus(RealtimeChannelStatus::subscribed);
      } else if (logger_) {
        logger_->debug([&] { return "Failed to subscribe to channel " + message.topic + ": " + printed(message.payload); });
      }
      callbackManager_->triggerSystem(message);
      break;

    case RealtimeMessageV2::EventType::reply: {
      auto handling = handleReply(message);
      co_await std::move(handling);
      break;
    }

    case RealtimeMessageV2::EventType::postgresChanges: {
      if (!message.payload.contains("data")) {
        if (logger_) logger_->debug("Expected \"data\" key in message payload.");
        co_return;
      }
      const auto change = decodePostgresChange(message);
      callbackManager_->triggerPostgresChanges(change.ids, change.action);
      break;
    }

    case RealtimeMessageV2::EventType::broadcast: {
      const auto event = message.payload.find("event");
      if (event == message.payload.end() || !event->second.stringIfPresent()) {
        throw RealtimeError("Expected 'event' key in 'payload' for broadcast event.");
      }
      callbackManager_->triggerBroadcast(*event->second.stringIfPresent(), message.payload);
      break;
    }

    case RealtimeMessageV2::EventType::close: {
      // A close this channel did not ask for leaves its streams' consumers nothing more to wait
      // for: the client routes the topic no longer, so they are ended rather than left hanging.
      const bool asked = status() == RealtimeChannelStatus::unsubscribing;
      if (auto socket = socket_.lock()) socket->_remove(*this);
      if (logger_) logger_->debug("Unsubscribed from channel " + message.topic);
      setStatus(RealtimeChannelStatus::unsubscribed);
      if (!asked) finishStreams();
      break;
    }

    case RealtimeMessageV2::EventType::error:
      if (logger_) {
        logger_->error("Received an error in channel " + message.topic +
                       ". That could be as a result of an invalid access token");
      }
      break;

    case RealtimeMessageV2::EventType::presenceDiff:
    case RealtimeMessageV2::EventType::presenceState: {
      auto action = decodePresenceAction(message);
      callbackManager_->triggerPresenceDiffs(action.joins(), action.leaves(), message);
      break;
    }
  }
}

core::awaitable<void> RealtimeChannelV2::handleReply(const RealtimeMessageV2& message) {
  const auto reply = readReply(message);
  const auto pushStatus = pushStatusFromString(reply.statusText).value_or(PushStatus::ok);

  // The outstanding pushes belong to the main executor; the push is answered there before the
  // response is read, so a malformed response still releases its waiter.
  auto answer = [self = shared_from_this(), ref = reply.ref, pushStatus]() -> core::awaitable<void> {
    std::shared_ptr<PushV2> push;
    if (auto entry = self->mutableState_.pushes.find(ref); entry != self->mutableState_.pushes.end()) {
      push = std::move(entry->second);
      self->mutableState_.pushes.erase(entry);
    }
    if (push) push->didReceive(pushStatus);
    co_return;
  };
  auto hop = core::runOn(core::mainExecutor(), std::move(answer));
  co_await std::move(hop);

  if (!reply.postgresChanges) co_return;
  // Only an accepted join makes the channel subscribed: a refused one ("error", or any text but
  // "ok") neither confirms bindings nor lets the join wait end as if it had worked.
  if (reply.statusText != "ok") {
    if (logger_) logger_->debug([&] { return "Failed to subscribe to channel " + message.topic + ": " + printed(message.payload); });
    co_return;
  }
  callbackManager_->setServerChanges(serverBindings(*reply.postgresChanges));
  if (status() != RealtimeChannelStatus::subscribed) {
    setStatus(RealtimeChannelStatus::subscribed);
    if (logger_) logger_->debug("Subscribed to channel " + message.topic);
  }
}

}  // namespace pelk::realtime
