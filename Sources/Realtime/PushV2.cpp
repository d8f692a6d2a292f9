#include "Sources/Realtime/PushV2.h"

#include <exception>
#include <string>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Sources/Helpers/TimeoutError.h"
#include "Sources/Helpers/WithTimeout.h"

namespace pelk::realtime {

PushV2::PushV2(std::weak_ptr<RealtimeChannelProtocol> channel, RealtimeMessageV2 message)
    : channel_(std::move(channel)), message_(std::move(message)) {}

core::awaitable<PushStatus> PushV2::send() {
  auto self = shared_from_this();
  auto channel = channel_.lock();
  auto client = channel ? channel->socket() : nullptr;
  if (!client) co_return PushStatus::error;
  // Connected or not: a disconnected client keeps the message until it connects.
  client->push(message_);
  if (!channel->config().broadcast.acknowledgeBroadcasts) co_return PushStatus::ok;
  const double timeout = client->options().timeoutInterval;
  const auto logger = channel->logger();
  client.reset();
  channel.reset();

  enum class Outcome { replied, timedOut, failed };
  Outcome outcome = Outcome::replied;
  PushStatus status = PushStatus::ok;
  std::string failure;
  try {
    auto waiting = helpers::withTimeout(timeout, [self] { return self->waitForReply(); });
    status = co_await std::move(waiting);
  } catch (const helpers::TimeoutError&) {
    outcome = Outcome::timedOut;
  } catch (const std::exception& error) {
    outcome = Outcome::failed;
    failure = error.what();
  } catch (...) {
    outcome = Outcome::failed;
    failure = "unknown error";
  }
  switch (outcome) {
    case Outcome::replied:
      co_return status;
    case Outcome::timedOut:
      if (logger) logger->debug("Push timed out.");
      co_return PushStatus::timeout;
    case Outcome::failed:
      if (logger) logger->error([&] { return "Error sending push: " + failure; });
      co_return PushStatus::error;
  }
  co_return PushStatus::error;
}

core::awaitable<PushStatus> PushV2::waitForReply() {
  auto self = shared_from_this();
  if (reply_) co_return *reply_;
  // Registered before the waiter is stored, so a cancellation cannot slip in between; the
  // handler may run on any thread and only queues the wake-up where the waiter lives.
  const auto registration = core::onCancel([weak = weak_from_this()] {
    core::mainExecutor().execute([weak] {
      if (auto push = weak.lock()) push->abandonWait();
    });
  });
  auto waiting = core::withContinuation<PushStatus>(
      [&self](core::TaskContinuation<PushStatus> waiter) { self->receivedContinuation_.emplace(std::move(waiter)); });
  co_return co_await std::move(waiting);
}

void PushV2::abandonWait() {
  if (!receivedContinuation_) return;
  auto waiter = std::move(*receivedContinuation_);
  receivedContinuation_.reset();
  // Named before the wake-up: the woken waiter may free the error on another thread while a
  // temporary of this statement still held it.
  auto error = std::make_exception_ptr(core::CancellationError());
  waiter.resumeThrowing(std::move(error));
}

void PushV2::didReceive(PushStatus status) {
  if (reply_) return;
  reply_ = status;
  if (!receivedContinuation_) return;
  auto waiter = std::move(*receivedContinuation_);
  receivedContinuation_.reset();
  waiter.resume(status);
}

}  // namespace pelk::realtime
