/*
 * Implements the channel's lifecycle: status publishing, the join with retries and jittered waits,
 * the leave with a bounded wait, and token updates. subscribeWithError reads the client options
 * once, marks the channel subscribing and runs joinWithRetries. That loop bounds each joinOnce
 * with a time-out and runs it on the main executor. joinOnce connects the client when allowed,
 * builds the join payload, pushes phx_join and waits until the status becomes subscribed. When the
 * join ends without that status, the channel falls back to unsubscribed. The client is held
 * weakly, locked for each use and released before the long waits.
 */
#include "Sources/Realtime/RealtimeChannelV2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/HTTPFieldNames.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/Helpers/TimeoutError.h"
#include "Sources/Helpers/WithTimeout.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/RealtimeError.h"
#include "Sources/Realtime/RealtimeJoinPayload.h"

namespace pelk::realtime {

namespace {

// The join body as the debug log shows it: the token stays out of every log.
std::string printedJoinBody(helpers::JSONObject body) {
  // Only a top-level access_token key is masked; the body arrives as a copy, so the payload
  // actually pushed keeps its token.
  if (auto token = body.find("access_token"); token != body.end()) token->second = "<redacted>";
  return helpers::AnyJSON(std::move(body)).description();
}

std::string attemptText(std::int64_t attempt, std::int64_t maxAttempts) {
  return "(attempt " + std::to_string(attempt) + "/" + std::to_string(maxAttempts) + ")";
}

}  // namespace

RealtimeChannelV2::RealtimeChannelV2(std::string topic, RealtimeChannelConfig config,
                                     std::weak_ptr<RealtimeClientProtocol> socket,
                                     std::shared_ptr<const helpers::LibraryLogger> logger)
    : topic_(std::move(topic)),
      socket_(std::move(socket)),
      logger_(std::move(logger)),
      callbackManager_(std::make_shared<CallbackManager>()),
      statusSubject_(
          std::make_unique<helpers::AsyncValueSubject<RealtimeChannelStatus>>(RealtimeChannelStatus::unsubscribed)),
      config_(std::move(config)),
      random_([] {
        // One engine per thread, seeded once, so channels on the same thread share a sequence and
        // need no lock.
        static thread_local std::mt19937_64 engine{std::random_device{}()};
        return engine();
      }) {}

// Streams and tokens may outlive the channel and still hold the registry: a released channel's
// listeners must not be reachable through them. Nothing can feed its streams any more, so they
// end, as its status streams do, rather than keep their consumers waiting for ever.
RealtimeChannelV2::~RealtimeChannelV2() {
  finishStreams();
  callbackManager_->reset();
}

RealtimeChannelStatus RealtimeChannelV2::status() const { return statusSubject_->value(); }
core::AsyncStream<RealtimeChannelStatus> RealtimeChannelV2::statusChange() const { return statusSubject_->values(); }

RealtimeChannelV2::Token RealtimeChannelV2::onStatusChange(std::function<void(RealtimeChannelStatus)> listener) const {
  auto task = statusSubject_->onChange(
      std::nullopt, [listener = std::move(listener)](const RealtimeChannelStatus& status) { listener(status); });
  // The token keeps a copy of the task handle; cancelling the token stops the observation.
  return helpers::ObservationToken::make([task] { task.cancel(); });
}

void RealtimeChannelV2::setStatus(RealtimeChannelStatus status) { statusSubject_->yield(status); }

std::optional<std::string> RealtimeChannelV2::joinRef() const { return mutableState_.joinRef; }
const RealtimeChannelConfig& RealtimeChannelV2::config() const { return config_; }
std::size_t RealtimeChannelV2::outstandingPushCount() const { return mutableState_.pushes.size(); }

void RealtimeChannelV2::setRandomSource(RandomSource source) { random_ = std::move(source); }

core::awaitable<void> RealtimeChannelV2::subscribeWithError() {
  // Kept alive by the caller's await; the options are read once, the client is not held.
  auto self = shared_from_this();
  RealtimeClientOptions options;
  // When the client is already gone, default options are used; the attempt then sends nothing and
  // the join fails with RealtimeError.
  if (auto client = socket()) options = client->options();
  const auto maxAttempts = options.maxRetryAttempts;
  debug([&] { return "Starting subscription to channel '" + topic_ + "' " + attemptText(1, maxAttempts); });
  setStatus(RealtimeChannelStatus::subscribing);
  std::exception_ptr failure;
  try {
    auto joining = joinWithRetries(maxAttempts, options.timeoutInterval);
    co_await std::move(joining);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, so neither a failed nor a cancelled join leaves the
  // status stuck at subscribing.
  if (status() != RealtimeChannelStatus::subscribed) setStatus(RealtimeChannelStatus::unsubscribed);
  // The error propagates only after the status is settled, so a caller that catches it already
  // sees unsubscribed.
  if (failure) std::rethrow_exception(failure);
}

core::awaitable<void> RealtimeChannelV2::joinWithRetries(std::int64_t maxAttempts, double timeoutInterval) {
  enum class Outcome { joined, nothingSent, timedOut, cancelled };
  std::int64_t attempts = 0;
  // With maxAttempts of zero or less no attempt runs, and control falls through to the
  // max-attempts error.
  while (attempts < maxAttempts) {
    ++attempts;
    debug([&] { return "Attempting to subscribe to channel '" + topic_ + "' " + attemptText(attempts, maxAttempts); });
    Outcome outcome = Outcome::joined;
    // Only a time-out and a cancellation are sorted into outcomes; any other error from the
    // attempt leaves this function unchanged.
    try {
      auto self = shared_from_this();
      auto attempt = helpers::withTimeout(
          timeoutInterval, [self] { return core::runOn(core::mainExecutor(), [self] { return self->joinOnce(); }); });
      // True once the join was pushed and the status wait returned; false when nothing was sent.
      outcome = co_await std::move(attempt) ? Outcome::joined : Outcome::nothingSent;
    } catch (const helpers::TimeoutError&) {
      outcome = Outcome::timedOut;
    } catch (const core::CancellationError&) {
      outcome = Outcome::cancelled;
    }
    switch (outcome) {
      case Outcome::joined:
        debug([&] { return "Successfully subscribed to channel '" + topic_ + "'"; });
        co_return;
      case Outcome::nothingSent:
        // Nothing went to the server, so nothing can answer: another attempt would find the
        // client as it is now, and "subscribed" would be a lie to the caller.
        error([&] { return "Socket not connected, cannot subscribe to channel '" + topic_ + "'"; });
        throw RealtimeError("Socket not connected, cannot subscribe.");
      case Outcome::cancelled:
        debug([&] { return "Subscription retry cancelled for channel '" + topic_ + "'"; });
        throw core::CancellationError();
      case Outcome::timedOut:
        break;
    }
    debug([&] { return "Subscribe timed out for channel '" + topic_ + "' " + attemptText(attempts, maxAttempts); });
    // A time-out on the last attempt skips the wait. With maxAttempts 3, attempts 1 and 2 are each
    // followed by a wait, and attempt 3 goes straight to the error below.
    if (attempts >= maxAttempts) {
      error([&] {
        return "Failed to subscribe to channel '" + topic_ + "' after " + std::to_string(attempts) +
               " attempts due to timeout";
      });
      break;
    }
    const double wait = retryDelay(attempts);
    debug([&] {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", wait);
      return "Retrying subscription to channel '" + topic_ + "' in " + seconds + " seconds...";
    });
    // A cancelled sleep, a client released meanwhile and a client no longer connected all end the
    // join with CancellationError rather than RealtimeError.
    bool cancelled = false;
    try {
      const auto clock = helpers::_clock();
      auto sleeping = clock->sleep(wait);
      co_await std::move(sleeping);
    } catch (const core::CancellationError&) {
      cancelled = true;
    }
    if (!cancelled) {
      const auto client = socket();
      if (!client || client->status() != RealtimeClientStatus::connected) {
        debug([&] {
          return "Socket disconnected during retry delay for channel '" + topic_ + "', aborting subscription";
        });
        cancelled = true;
      }
    }
    if (cancelled) {
      debug([&] { return "Subscription retry cancelled for channel '" + topic_ + "'"; });
      throw core::CancellationError();
    }
  }
  error([&] {
    return "Subscription to channel '" + topic_ + "' failed after " + std::to_string(attempts) + " attempts";
  });
  throw RealtimeError("Maximum retry attempts reached.");
}

double RealtimeChannelV2::retryDelay(std::int64_t attempt) const {
  // The base doubles per attempt and is capped at 30 seconds: attempt 1 gives 1 (so 0.75 to 1.25
  // s), attempt 3 gives 4 (3 to 5 s), and attempt 7 gives 64, capped to 30 (22.5 to 37.5 s).
  const double base = std::min(std::pow(2.0, static_cast<double>(attempt - 1)), 30.0);
  // 53 bits fill a double's mantissa exactly; dividing by 2^53 - 1 (not 2^53) makes both ends of
  // [-0.25, +0.25] x base reachable.
  constexpr std::uint64_t top = (std::uint64_t{1} << 53) - 1;
  // Shifting by 11 keeps the top 53 bits: all ones gives unit 1 and a delay of 1.25 × base, and
  // zero gives unit 0 and 0.75 × base.
  const double unit = static_cast<double>(random_() >> 11) / static_cast<double>(top);
  return base + (unit * 2 - 1) * 0.25 * base;
}

core::awaitable<void> RealtimeChannelV2::subscribe() {
  // Every error is dropped, cancellation included; the status that subscribeWithError leaves
  // behind is the only trace of a failure.
  try {
    auto subscribing = subscribeWithError();
    co_await std::move(subscribing);
  } catch (...) {
  }
}

core::awaitable<void> RealtimeChannelV2::_subscribe() {
  // A single attempt with no time-out, no retries and no status fall-back; its result (false when
  // nothing was sent) is discarded.
  auto joining = joinOnce();
  co_await std::move(joining);
}

core::awaitable<bool> RealtimeChannelV2::joinOnce() {
  auto self = shared_from_this();
  auto client = socket();
  if (!client) co_return false;
  if (client->status() != RealtimeClientStatus::connected) {
    // Without connectOnSubscribe this is reported as misuse and counts as nothing sent, with no
    // exception thrown.
    if (!client->options().connectOnSubscribe) {
      issue_reporting::reportIssue(
          "You can't subscribe to a channel while the realtime client is not connected. Did you forget to call "
          "`realtime.connect()`?");
      co_return false;
    }
    auto connecting = client->connect();
    co_await std::move(connecting);
    // connect() can return without the client being connected, so the status is checked again.
    if (client->status() != RealtimeClientStatus::connected) {
      debug([&] { return "Socket failed to connect, cannot subscribe to channel " + topic_; });
      co_return false;
    }
  }
  debug([&] { return "Subscribing to channel " + topic_; });
  // Written into config_, so config() shows the presence setting of the latest join, taken from
  // the presence listeners present now.
  config_.presence.enabled = callbackManager_->hasPresenceCallbacks();
  RealtimeJoinPayload payload;
  payload.config =
      RealtimeJoinConfig{config_.broadcast, config_.presence, mutableState_.clientChanges, config_.isPrivate};
  // A provider that throws or gives no token falls back to the client's stored token.
  auto finding = findAccessToken(client);
  payload.accessToken = co_await std::move(finding);
  payload.version = client->options().headers.value(helpers::xClientInfo());
  // Each attempt makes a new join reference and records it before the join goes out.
  mutableState_.joinRef = client->makeRef();
  // Released before the push and the status wait, so a long wait does not keep the client alive.
  client.reset();
  auto body = payload.toJSON();
  debug([&] { return "Subscribing to channel with body: " + printedJoinBody(body); });
  // The push's own status is not used; success is decided by the status reaching subscribed.
  auto pushing = push("phx_join", std::nullopt, std::move(body));
  co_await std::move(pushing);
  // This wait has no bound of its own; in joinWithRetries the per-attempt time-out limits it.
  auto waiting = waitForStatus(RealtimeChannelStatus::subscribed);
  co_await std::move(waiting);
  co_return true;
}

core::awaitable<void> RealtimeChannelV2::waitForStatus(RealtimeChannelStatus wanted) const {
  // statusChange yields the current status first, so a channel already in the wanted status
  // returns at once.
  auto stream = statusChange();
  auto iterator = stream.makeAsyncIterator();
  for (;;) {
    auto next = co_await iterator.next();
    // The end of the status stream also ends the wait, so a return does not prove the status was
    // reached.
    if (!next || *next == wanted) co_return;
  }
}

core::awaitable<std::optional<std::string>> RealtimeChannelV2::findAccessToken(
    std::shared_ptr<RealtimeClientProtocol> client) {
  std::optional<std::string> token;
  if (const auto& provider = client->options().accessToken) {
    try {
      auto asking = (*provider)();
      token = co_await std::move(asking);
    } catch (...) {
      token.reset();
    }
  }
  if (!token) token = client->accessToken();
  co_return token;
}

core::awaitable<void> RealtimeChannelV2::unsubscribe() {
  auto self = shared_from_this();
  // Set before the leave push, so a phx_close that arrives meanwhile finds the channel
  // unsubscribing.
  setStatus(RealtimeChannelStatus::unsubscribing);
  debug([&] { return "Unsubscribing from channel " + topic_; });
  // push touches channel state, so it runs on the main executor whatever thread calls this.
  auto pushing = core::runOn(core::mainExecutor(), [self] { return self->push("phx_leave"); });
  co_await std::move(pushing);
  // Falls back to the default time-out when the client is already gone.
  double limit = RealtimeClientOptions::defaultTimeoutInterval;
  if (auto client = socket()) limit = client->options().timeoutInterval;
  // A server that never sends "phx_close" (or a connection lost meanwhile) must not hold the
  // caller for ever: sign-out awaits this.
  bool closed = true;
  try {
    auto waiting =
        helpers::withTimeout(limit, [self] { return self->waitForStatus(RealtimeChannelStatus::unsubscribed); });
    co_await std::move(waiting);
  } catch (const helpers::TimeoutError&) {
    closed = false;
  }
  // Without a close in time, the channel is marked unsubscribed locally so the caller can go on.
  if (!closed) {
    debug([&] { return "No close from the server for channel " + topic_ + " in time, leaving it unsubscribed"; });
    setStatus(RealtimeChannelStatus::unsubscribed);
  }
}

core::awaitable<void> RealtimeChannelV2::updateAuth(std::optional<std::string> jwt) {
  auto self = shared_from_this();
  debug([&] { return "Updating auth token for channel " + topic_; });
  // When jwt is empty, access_token is sent as JSON null rather than left out.
  helpers::JSONObject payload{{"access_token", jwt ? helpers::AnyJSON(*jwt) : helpers::AnyJSON(nullptr)}};
  auto pushing = core::runOn(core::mainExecutor(), [self, payload = std::move(payload)] {
    return self->push("access_token", std::nullopt, payload);
  });
  co_await std::move(pushing);
}

}  // namespace pelk::realtime
