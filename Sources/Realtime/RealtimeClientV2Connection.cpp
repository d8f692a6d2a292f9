#include <charconv>
#include <exception>
#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/IOStepExecutor.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeClientV2.h"
#include "Sources/Realtime/RealtimeLogRedaction.h"

namespace pelk::realtime {
namespace {

// Seconds as their log lines have always shown them: 7 as "7.0", 0.5 as "0.5".
std::string decimalText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

core::awaitable<void> RealtimeClientV2::connect() { return connect(false); }

core::awaitable<void> RealtimeClientV2::connect(bool reconnect) {
  // Read through a local owner: the waiting below must not depend on this client staying alive.
  const auto state = mutableState_;
  const auto givenUp = state->read(&MutableState::givenUp);
  startConnecting(reconnect);
  auto values = statusSubject_.values();
  auto iterator = values.makeAsyncIterator();
  for (;;) {
    auto next = co_await iterator.next();
    if (!next || *next == RealtimeClientStatus::connected) co_return;
    // A disconnect by the user ends the wait; the one that begins each reconnection does not.
    if (*next == RealtimeClientStatus::disconnected && state->read(&MutableState::givenUp) != givenUp) co_return;
  }
}

void RealtimeClientV2::startConnecting(bool reconnect) {
  mutableState_->withValue([&](MutableState& state) {
    // While connecting or connected there is always an attempt's task; only a disconnect clears
    // it. Asking the task rather than the status serves a call that comes while a disconnect is
    // still finishing (the status not yet "disconnected"), which would otherwise wait for ever.
    if (state.connectionTask) return;
    startAttempt(state, reconnect);
  });
}

void RealtimeClientV2::startAttempt(MutableState& state, bool reconnect) {
  const auto attempt = ++state.lastAttempt;
  state.currentAttempt = attempt;
  state.connectionTask = core::spawnDetached(
      core::globalExecutor(),
      [weak = weak_from_this(), reconnect, attempt] { return runConnectionAttempt(weak, reconnect, attempt); });
}

// Holds the client only between its waits. An attempt that a disconnect gave up, or that a newer
// one replaced, closes whatever socket its dial still brings and changes nothing, so a client
// never has two sockets open.
core::awaitable<void> RealtimeClientV2::runConnectionAttempt(std::weak_ptr<RealtimeClientV2> weak, bool reconnect,
                                                             std::uint64_t attempt) {
  if (reconnect) {
    double delay = 0;
    if (auto self = weak.lock()) {
      delay = self->options_.reconnectDelay;
    } else {
      co_return;
    }
    try {
      auto clock = helpers::_clock();
      auto waiting = clock->sleep(delay);
      co_await std::move(waiting);
    } catch (...) {
      // A cut-short wait goes on to the check below.
    }
    if (core::isCancelled()) {
      if (auto self = weak.lock()) self->logDebug("Reconnect cancelled, returning");
      co_return;
    }
  }

  auto self = weak.lock();
  if (!self || core::isCancelled()) co_return;
  // A status still "connected" while a disconnect finishes has no socket behind it: dial then.
  const bool connected = self->mutableState_->withValue(
      [&](MutableState& state) { return self->status() == RealtimeClientStatus::connected && state.conn != nullptr; });
  if (connected) {
    self->logDebug("WebsSocket already connected");
    co_return;
  }
  if (!self->setStatusIfCurrent(attempt, RealtimeClientStatus::connecting)) co_return;
  auto endpoint = self->endpointURL();
  auto headers = helpers::dictionary(self->options_.headers);
  auto transport = self->wsTransport_;
  self.reset();

  std::shared_ptr<WebSocket> socket;
  std::exception_ptr error;
  try {
    auto dialling = transport(std::move(endpoint), std::move(headers));
    socket = co_await std::move(dialling);
  } catch (...) {
    error = std::current_exception();
  }

  self = weak.lock();
  if (socket) {
    const bool installed = self && !core::isCancelled() && self->mutableState_->withValue([&](MutableState& state) {
      if (state.currentAttempt != attempt) return false;
      state.conn = socket;
      return true;
    });
    if (!installed) {
      socket->close();
      co_return;
    }
    self->onConnected(reconnect, attempt);
    co_return;
  }
  if (!self || core::isCancelled()) co_return;
  self->logDebug([&] {
    return "WebSocket error " + redactedDescription(error) + ". Trying again in " +
           decimalText(self->options_.reconnectDelay);
  });
  std::optional<core::Task<void>> previous;
  self->mutableState_->withValue([&](MutableState& state) {
    if (state.currentAttempt == attempt) previous = self->startReconnection(state, std::nullopt);
  });
  if (previous) previous->cancel();
}

bool RealtimeClientV2::setStatusIfCurrent(std::uint64_t attempt, RealtimeClientStatus status) {
  return mutableState_->withValue([&](MutableState& state) {
    if (state.currentAttempt != attempt) return false;
    state.statusAttempt = attempt;
    setStatus(status);
    return true;
  });
}

// One step under the state lock: a disconnect either comes before it (and it does nothing) or
// after it (and undoes all of it), never in the middle, where it would leave a client "connected"
// without a socket. A message pushed meanwhile waits for the lock, so it follows the buffered ones.
void RealtimeClientV2::onConnected(bool reconnect, std::uint64_t attempt) {
  logDebug("Connected to realtime WebSocket");
  std::vector<core::Task<void>> replaced;
  mutableState_->withValue([&](MutableState& state) {
    if (state.currentAttempt != attempt || !state.conn) return;
    const auto weak = weak_from_this();
    if (state.messageTask) replaced.push_back(*state.messageTask);
    state.messageTask = core::spawnDetached(core::globalExecutor(), [weak, conn = state.conn] {
      return listenForMessages(weak, conn);
    });
    if (state.heartbeatTask) replaced.push_back(*state.heartbeatTask);
    // The beat runs where its timer fires and its frame is written (see IOStepExecutor): each
    // step is short and never blocks, the token coming from memory.
    state.heartbeatTask =
        core::spawnDetached(core::ioStepExecutor(), [weak, interval = options_.heartbeatInterval, conn = state.conn] {
          return runHeartbeat(weak, interval, conn);
        });
    setStatus(RealtimeClientStatus::connected);
    if (reconnect) {
      std::vector<std::shared_ptr<RealtimeChannelV2>> channels;
      for (auto& [topic, channel] : state.channels) channels.push_back(channel);
      if (state.rejoinTask) replaced.push_back(*state.rejoinTask);
      state.rejoinTask =
          core::spawnDetached(core::globalExecutor(), [channels] { return rejoinChannels(channels); });
    }
    // The send functions read the connection through the lock (held here already) and write
    // nothing to the state.
    for (const auto& send : std::exchange(state.sendBuffer, {})) send();
  });
  for (const auto& task : replaced) task.cancel();
}

void RealtimeClientV2::disconnect(std::optional<int> code, std::optional<std::string> reason) {
  reset(code, std::move(reason), ResetKind::givesUp);
}

// The socket and every task are taken out under the lock first, so the close event the socket
// reports for its own closing finds a client that no longer knows it, and reconnects nothing.
//
// A reconnection starts its attempt in the same locked step: a connect() that came between the
// reset and a later start would find its own ordinary attempt under way, and the connection it
// made would not join the channels again.
bool RealtimeClientV2::reset(std::optional<int> code, std::optional<std::string> reason, ResetKind kind,
                             std::optional<std::uint64_t> expectedGivenUp) {
  std::vector<core::Task<void>> tasks;
  std::shared_ptr<WebSocket> conn;
  std::uint64_t started = 0;
  const bool resetting = mutableState_->withValue([&](MutableState& state) {
    if (expectedGivenUp && state.givenUp != *expectedGivenUp) return false;
    state.ref = 0;
    for (auto* task : {&state.messageTask, &state.heartbeatTask, &state.connectionTask, &state.reconnectTask,
                       &state.rejoinTask}) {
      if (*task) tasks.push_back(**task);
      task->reset();
    }
    state.pendingHeartbeatRef.reset();
    state.sendBuffer.clear();
    conn = std::exchange(state.conn, nullptr);
    state.currentAttempt = 0;
    if (kind == ResetKind::givesUp) ++state.givenUp;
    if (kind == ResetKind::reconnects) {
      startAttempt(state, true);
      started = state.currentAttempt;
    }
    return true;
  });
  if (!resetting) return false;
  logDebug("Closing WebSocket connection");
  if (conn) conn->close(code, std::move(reason));
  for (const auto& task : tasks) task.cancel();
  // Once the old tasks are stopped, so that whoever sees "disconnected" finds none of them left.
  // Unless another attempt started meanwhile, or this reconnection's attempt has already set its
  // own status: that status is the one that holds now.
  mutableState_->withValue([&](MutableState& state) {
    const bool ownAttemptSilent = started != 0 && state.currentAttempt == started && state.statusAttempt != started;
    if (state.currentAttempt == 0 || ownAttemptSilent) setStatus(RealtimeClientStatus::disconnected);
  });
  return true;
}

void RealtimeClientV2::reconnect(std::optional<std::string> disconnectReason) {
  std::optional<core::Task<void>> previous;
  mutableState_->withValue([&](MutableState& state) { previous = startReconnection(state, std::move(disconnectReason)); });
  if (previous) previous->cancel();
}

void RealtimeClientV2::reconnectIfCurrent(const std::shared_ptr<WebSocket>& conn,
                                          std::optional<std::string> disconnectReason) {
  std::optional<core::Task<void>> previous;
  mutableState_->withValue([&](MutableState& state) {
    if (conn && state.conn == conn) previous = startReconnection(state, std::move(disconnectReason));
  });
  if (previous) previous->cancel();
}

std::optional<core::Task<void>> RealtimeClientV2::startReconnection(MutableState& state,
                                                                    std::optional<std::string> disconnectReason) {
  return std::exchange(state.reconnectTask,
                       core::spawnDetached(core::globalExecutor(), [weak = weak_from_this(), disconnectReason,
                                                                    givenUp = state.givenUp] {
                         return runReconnection(weak, disconnectReason, givenUp);
                       }));
}

// The attempt runs as a task of its own: the disconnect below cancels this task. A disconnect by
// the user since this reconnection began wins: nothing is reset and nothing dialled.
core::awaitable<void> RealtimeClientV2::runReconnection(std::weak_ptr<RealtimeClientV2> weak,
                                                        std::optional<std::string> disconnectReason,
                                                        std::uint64_t givenUp) {
  if (core::isCancelled()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  self->reset(std::nullopt, std::move(disconnectReason), ResetKind::reconnects, givenUp);
}

core::awaitable<void> RealtimeClientV2::rejoinChannels(std::vector<std::shared_ptr<RealtimeChannelV2>> channels) {
  for (auto& channel : channels) {
    try {
      auto joining = channel->subscribeWithError();
      co_await std::move(joining);
    } catch (...) {
      // Tried again at the next reconnection.
    }
    if (core::isCancelled()) co_return;
  }
}

}  // namespace pelk::realtime
