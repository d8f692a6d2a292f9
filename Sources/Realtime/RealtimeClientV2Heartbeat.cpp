#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/Realtime/RealtimeClientV2.h"

namespace pelk::realtime {

// The next beat is due one interval after the previous step ended. The client is held only
// during a step.
core::awaitable<void> RealtimeClientV2::runHeartbeat(std::weak_ptr<RealtimeClientV2> weak, double interval,
                                                     std::shared_ptr<WebSocket> conn) {
  for (;;) {
    auto clock = helpers::_clock();
    auto waiting = clock->sleep(interval);
    co_await std::move(waiting);
    if (core::isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    auto beat = self->sendHeartbeat(conn);
    co_await std::move(beat);
  }
}

// An unanswered heartbeat is found one interval after it was sent, by the step that would send
// the next.
core::awaitable<void> RealtimeClientV2::sendHeartbeat(const std::shared_ptr<WebSocket>& conn) {
  if (status() != RealtimeClientStatus::connected) {
    heartbeatSubject_.yield(HeartbeatStatus::disconnected);
    co_return;
  }
  // One step under the lock, so a beat of a replaced connection neither takes nor clears the
  // pending reference of the new one.
  enum class Step { stale, beat, timeout };
  std::string ref;
  const auto step = mutableState_->withValue([&](MutableState& state) {
    if (state.conn != conn) return Step::stale;
    if (state.pendingHeartbeatRef) {
      state.pendingHeartbeatRef.reset();
      return Step::timeout;
    }
    ref = std::to_string(++state.ref);
    state.pendingHeartbeatRef = ref;
    return Step::beat;
  });
  if (step == Step::beat) {
    push(RealtimeMessageV2(std::nullopt, ref, "phoenix", "heartbeat", {}));
    heartbeatSubject_.yield(HeartbeatStatus::sent);
    auto refreshing = setAuth();
    co_await std::move(refreshing);
  } else if (step == Step::timeout) {
    logDebug("Heartbeat timeout - previous heartbeat not acknowledged");
    heartbeatSubject_.yield(HeartbeatStatus::timeout);
    reconnectIfCurrent(conn, "heartbeat timeout");
  }
}

}  // namespace pelk::realtime
