#include <exception>
#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/UTF8.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeClientV2.h"
#include "Sources/Realtime/RealtimeLogRedaction.h"

namespace pelk::realtime {

std::string RealtimeClientV2::makeRef() {
  return mutableState_->withValue([](MutableState& state) { return std::to_string(++state.ref); });
}

// The status is read under the state lock, which the flush of the connected steps takes too: a
// message either joins the buffer before that flush or is sent at once, never left behind.
void RealtimeClientV2::push(RealtimeMessageV2 message) {
  auto send = makeSendFunction(std::move(message));
  const bool now = mutableState_->withValue([&](MutableState& state) {
    if (status() == RealtimeClientStatus::connected) return true;
    state.sendBuffer.push_back(send);
    return false;
  });
  if (now) send();
}

// The message sits behind a shared pointer: the buffer is copied with the state on every locked
// change.
std::function<void()> RealtimeClientV2::makeSendFunction(RealtimeMessageV2 message) {
  return [weak = weak_from_this(), message = std::make_shared<const RealtimeMessageV2>(std::move(message)),
          logger = options_.logger] {
    try {
      core::checkCancellation();
      auto text = core::repairedUTF8(message->encode());
      auto self = weak.lock();
      if (!self) return;
      auto conn = self->mutableState_->read(&MutableState::conn);
      if (!conn) return;
      conn->send(std::move(text));
    } catch (...) {
      if (weak.expired() || !logger) return;
      const auto error = std::current_exception();
      logger->error([&] {
        return "Failed to send message:\n" + redactedDescription(*message) + "\n\nError:\n" +
               redactedDescription(error);
      });
    }
  };
}

// One message at a time, in order of arrival; a channel's handling is awaited before the next
// event is read. The client is held only while an event is looked at, not while waiting.
core::awaitable<void> RealtimeClientV2::listenForMessages(std::weak_ptr<RealtimeClientV2> weak,
                                                          std::shared_ptr<WebSocket> conn) {
  auto events = conn->events();
  auto iterator = events.makeAsyncIterator();
  for (;;) {
    auto event = co_await iterator.next();
    if (!event || core::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    switch (event->kind) {
      case WebSocketEvent::Kind::text: {
        // A frame that is no message at all costs only itself: reconnecting for it would lose
        // every channel's changes until the rejoin, and a dead connection is still found by the
        // heartbeat.
        std::optional<RealtimeMessageV2> message;
        try {
          message = RealtimeMessageV2::decode(event->text);
        } catch (...) {
          const auto error = std::current_exception();
          self->logError([&] { return "Dropped a text frame that is no realtime message: " + redactedDescription(error); });
          break;
        }
        if (message->topic == "phoenix" && message->event == "phx_reply") {
          const auto found = message->payload.find("status");
          const auto* status = found == message->payload.end() ? nullptr : found->second.stringIfPresent();
          self->heartbeatSubject_.yield(status && *status == "ok" ? HeartbeatStatus::ok : HeartbeatStatus::error);
        }
        auto channel = self->onMessage(*message);
        self.reset();
        if (channel) {
          auto handling = channel->onMessage(std::move(*message));
          co_await std::move(handling);
        }
        if (core::isCancelled()) co_return;
        break;
      }
      case WebSocketEvent::Kind::binary:
        self->logError("Unsupported binary event received.");
        break;
      case WebSocketEvent::Kind::close: {
        self->logDebug([&] {
          return "WebSocket closed. Code: " + (event->code ? std::to_string(*event->code) : std::string("<none>")) +
                 ", Reason: " + event->reason;
        });
        // Only a close of the socket in use: one this client closed itself is no longer there.
        self->reconnectIfCurrent(conn, std::nullopt);
        break;
      }
    }
  }
}

std::shared_ptr<RealtimeChannelV2> RealtimeClientV2::onMessage(const RealtimeMessageV2& message) {
  bool heartbeatReply = false;
  auto channel = mutableState_->withValue([&](MutableState& state) -> std::shared_ptr<RealtimeChannelV2> {
    if (message.ref && message.ref == state.pendingHeartbeatRef) {
      state.pendingHeartbeatRef.reset();
      heartbeatReply = true;
    }
    auto found = state.channels.find(message.topic);
    return found == state.channels.end() ? nullptr : found->second;
  });
  if (heartbeatReply) {
    logDebug("heartbeat received");
  } else {
    logDebug([&] { return "Received event " + message.event + " for channel " + message.topic; });
  }
  return channel;
}

core::awaitable<void> RealtimeClientV2::setAuth(std::optional<std::string> token) {
  if (!token && options_.accessToken) {
    // A provider that fails says nothing about the token: a passing read failure must not
    // de-authorise every subscription by pushing null.
    std::exception_ptr failure;
    try {
      auto provider = *options_.accessToken;
      auto reading = provider();
      token = co_await std::move(reading);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      logDebug([&] { return "Keeping the access token: the token provider failed: " + redactedDescription(failure); });
      co_return;
    }
  }
  const bool changed = mutableState_->withValue([&](MutableState& state) {
    if (state.accessToken == token) return false;
    state.accessToken = token;
    return true;
  });
  if (!changed) co_return;
  const auto registered = channels();
  for (const auto& entry : registered) {
    const auto& channel = entry.second;
    // A newer token was stored meanwhile: its own change sends it to every channel, and this one
    // must not follow it there with the older token.
    if (accessToken() != token) break;
    if (channel->status() != RealtimeChannelStatus::subscribed) continue;
    logDebug([&] { return "Updating auth token for channel " + channel->topic(); });
    auto updating = channel->updateAuth(token);
    co_await std::move(updating);
  }
}

}  // namespace pelk::realtime
