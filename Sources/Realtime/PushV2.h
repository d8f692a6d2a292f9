#pragma once

#include <memory>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Platform/Core/TaskContinuation.h"
#include "Sources/Realtime/PushStatus.h"
#include "Sources/Realtime/RealtimeChannelProtocol.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// One message a channel sends, and the wait for the server's reply to it.
//
// Main executor only: send() and didReceive() run there, so the waiter needs no lock. A reply
// waits at most the client's `timeoutInterval`, and only while the channel acknowledges
// broadcasts.
class PushV2 : public std::enable_shared_from_this<PushV2> {
 public:
  PushV2(std::weak_ptr<RealtimeChannelProtocol> channel, RealtimeMessageV2 message);

  const RealtimeMessageV2& message() const noexcept { return message_; }

  // Hands the message to the client and, when the channel acknowledges broadcasts, waits for the
  // reply: its status, `timeout` when none came in time, `error` when the channel is gone or the
  // wait was cancelled. Never throws.
  core::awaitable<PushStatus> send();

  // The reply's status; wakes send() when it waits, or answers its wait when that has not begun
  // yet. Later deliveries do nothing.
  void didReceive(PushStatus status);

 private:
  // Suspends until didReceive() or the task's cancellation (then CancellationError).
  core::awaitable<PushStatus> waitForReply();
  // Ends a wait whose task was cancelled. Main executor.
  void abandonWait();

  const std::weak_ptr<RealtimeChannelProtocol> channel_;
  const RealtimeMessageV2 message_;
  std::optional<core::TaskContinuation<PushStatus>> receivedContinuation_;
  // The first reply, kept when it came before the wait began (the receive loop may hand it to the
  // main executor between the message's sending and the wait's first step).
  std::optional<PushStatus> reply_;
};

}  // namespace pelk::realtime
