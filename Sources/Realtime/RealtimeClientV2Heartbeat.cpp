#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/Realtime/RealtimeClientV2.h"

namespace pelk::realtime {

// The next beat is due one interval after the previous step ended. The client is held only
// during a step.
core::awaitable<void> RealtimeClientV2::runHeartbeat(std::weak_ptr<RealtimeClientV2> weak, double interval) {
  for (;;) {
    auto clock = helpers::_clock();
    auto waiting = clock->sleep(interval);
    co_await std::move(waiting);
    if (core::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    auto beat = self->sendHeartbeat();
    co_await std::move(beat);
  }
}

// An unanswered heartbeat is found one interval after it was sent, by the step that would send
// the next.
core::awaitable<void> RealtimeClientV2::sendHeartbeat() {
  const auto conn = mutableState_->read(&MutableState::conn);
  if (status() != RealtimeClientStatus::connected) {
    heartbeatSubject_.yield(HeartbeatStatus::disconnected);
    co_return;
  }
  const auto ref = mutableState_->withValue([](MutableState& state) -> std::optional<std::string> {
    if (state.pendingHeartbeatRef) return std::nullopt;
    state.pendingHeartbeatRef = std::to_string(++state.ref);
    return state.pendingHeartbeatRef;
  });
  if (ref) {
    push(RealtimeMessageV2(std::nullopt, ref, "phoenix", "heartbeat", {}));
    heartbeatSubject_.yield(HeartbeatStatus::sent);
    auto refreshing = setAuth();
    co_await std::move(refreshing);
  } else {
    logDebug("Heartbeat timeout - previous heartbeat not acknowledged");
    heartbeatSubject_.yield(HeartbeatStatus::timeout);
    mutableState_->withValue([](MutableState& state) { state.pendingHeartbeatRef.reset(); });
    reconnectIfCurrent(conn, "heartbeat timeout");
  }
}

}  // namespace pelk::realtime
