/*
 * Runs a channel's subscribe and unsubscribe against a scripted client and a fake clock, checking
 * retries, backoff, refs, tokens, presence config, status changes and logs.
 * ChannelSubscriptionTest builds on ChannelTest: each test calls makeChannel, may script answers
 * to pushed events, then drives time inside runMain with settle or advance. Tests that loop over
 * cases call makeChannel again for each case and reset the fixture's failure and end time, because
 * those fields outlive a single case. Every spawned task is ended with PELK_END_UNLESS_FINISHED
 * before runMain returns, since the task captures the fixture by pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/HTTPFieldNames.h"
#include "Sources/Realtime/RealtimeError.h"
#include "Tests/Sources/Realtime/ChannelTestSupport.h"

namespace pelk::realtime::test {
namespace {

using core::awaitable;

// Per the case table below, draw 0 scales each wait by 0.75 and the largest draw by 1.25, so the
// first wait is 0.75 s or 1.25 s.
constexpr std::uint64_t lowestDraw = 0;
constexpr std::uint64_t highestDraw = std::numeric_limits<std::uint64_t>::max();

// Adds to ChannelTest a subscription running as a task, with a record of how and when it ended,
// plus helpers that read the joins it pushed.
class ChannelSubscriptionTest : public ChannelTest {
 protected:
  // Starts subscribeWithError in a task of its own; the time it ends and its error land in the
  // fixture.
  core::Task<void> startSubscribing() {
    // The lambda captures the fixture by pointer, so the task must finish or be cancelled before
    // the fixture is destroyed.
    return core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      // Every exception is caught and kept in failure, so a failed subscription is checked
      // afterwards instead of escaping the task.
      try {
        auto subscribing = channel->subscribeWithError();
        co_await std::move(subscribing);
      } catch (...) {
        failure = std::current_exception();
      }
      // Set on both paths, on the fake clock, so tests can compare the exact second the
      // subscription returned or failed.
      endedAt = seconds();
    });
  }

  // The error subscribeWithError ended with, as text ("" when it returned normally).
  std::string failureText() const {
    // An empty pointer also covers a subscription that has not ended yet, so check endedAt or task
    // state before trusting "".
    if (!failure) return "";
    // Rethrowing is the only way to inspect an exception_ptr; the handlers are tried in order, so
    // RealtimeError gets its prefix before the general std::exception case.
    try {
      std::rethrow_exception(failure);
    } catch (const RealtimeError& error) {
      return "RealtimeError: " + std::string(error.what());
    } catch (const core::CancellationError&) {
      return "CancellationError";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Subscribes, lets the first join go out and cancels before any answer: for tests that read
  // what the join carried. Returns the joins pushed.
  std::vector<RealtimeMessageV2> joinsOfACancelledSubscription() {
    // Settling lets the first join go out; cancelling before any answer means no timeout or retry,
    // so exactly one join is pushed.
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = startSubscribing();
      co_await settle();
      task.cancel();
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
    });
    // Read after runMain returns, when the task has ended and nothing more can be pushed.
    return pushedEvents("phx_join");
  }

  // The presence part of the configuration a join carries.
  static helpers::AnyJSON presenceIn(const RealtimeMessageV2& join) {
    // Throws if the join has no config object or no presence key, which makes the test fail.
    return join.payload.at("config").objectValue()->at("presence");
  }

  // Null when subscribeWithError returned normally.
  std::exception_ptr failure;
  // Empty until the subscription task ends.
  std::optional<double> endedAt;
};

// Every attempt waits timeoutInterval (10 s) for an answer that never comes; between attempts the
// channel waits min(2^(n-1), 30) s give or take a quarter. A fixed random source reaches each end
// of that range exactly.
TEST_F(ChannelSubscriptionTest, TimedOutAttemptsWaitLongerEachTimeThenGiveUp) {
  // maxAttempts is the client option; waits lists each expected pause between attempts, one fewer
  // than the attempts made.
  struct Case {
    std::int64_t maxAttempts;
    std::uint64_t draw;
    std::vector<double> waits;
  };
  // Example for 8 attempts at the lowest draw: 1 × 0.75 = 0.75, then 1.5, 3, 6, 12, then 32 capped
  // to 30 gives 22.5, twice. With one attempt there is no wait at all.
  const Case cases[] = {
      {5, lowestDraw, {0.75, 1.5, 3, 6}},
      {5, highestDraw, {1.25, 2.5, 5, 10}},
      {8, lowestDraw, {0.75, 1.5, 3, 6, 12, 22.5, 22.5}},
      {8, highestDraw, {1.25, 2.5, 5, 10, 20, 37.5, 37.5}},
      {1, highestDraw, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maxAttempts << " attempts, draw " << c.draw);
    // A fresh client and channel per case, so refs, log lines and pushes start over.
    auto clientOptions = options();
    clientOptions.maxRetryAttempts = c.maxAttempts;
    makeChannel(clientOptions);
    // Replaces the channel's randomness with a constant, so the jitter is known exactly.
    channel->setRandomSource([draw = c.draw] { return draw; });
    std::vector<double> joinedAt;
    // Records the fake-clock time of each join, which is when each attempt began.
    client->setOnPush([&](const RealtimeMessageV2& message) {
      if (message.event == "phx_join") joinedAt.push_back(seconds());
    });
    failure = nullptr;
    endedAt.reset();
    const double start = seconds();
    // 400 s is more than the longest case needs: 8 timeouts of 10 s plus waits summing to 113.75 s
    // makes 193.75 s.
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = startSubscribing();
      co_await advance(400);
      PELK_END_UNLESS_FINISHED(task);
    });
    std::vector<double> expectedJoins{start};
    // Each join comes 10 s of timeout plus one wait after the previous; for 5 attempts at the
    // lowest draw, joins fall at start + 0, 10.75, 22.25, 35.25 and 51.25.
    for (double wait : c.waits) expectedJoins.push_back(expectedJoins.back() + 10 + wait);
    EXPECT_EQ(joinedAt, expectedJoins);
    // No wait follows the last attempt: the failure comes when its timeout runs out, 10 s after
    // the last join (61.25 s in that example).
    EXPECT_EQ(endedAt, expectedJoins.back() + 10);
    EXPECT_EQ(failureText(), "RealtimeError: Maximum retry attempts reached.");
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
    // The final failure is logged once per subscription, with the configured limit as the count.
    EXPECT_EQ(countLines("Subscription to channel 'realtime:room' failed after " + std::to_string(c.maxAttempts) +
                         " attempts"),
              1u);
  }
}

// With 2 attempts at the lowest draw, the single wait is 0.75 s; the whole run takes 20.75 s of
// the 100 advanced.
TEST_F(ChannelSubscriptionTest, LogsEachAttemptAndTheWaitWithTwoDecimals) {
  auto clientOptions = options();
  clientOptions.maxRetryAttempts = 2;
  makeChannel(clientOptions);
  // Draw 0 makes the logged wait 0.75, which shows that two decimals are kept.
  channel->setRandomSource([] { return lowestDraw; });
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startSubscribing();
    co_await advance(100);
    PELK_END_UNLESS_FINISHED(task);
  });
  // The join body is logged in full, with keys in sorted order and default config values, on every
  // attempt.
  const std::vector<std::string> expected{
      "Starting subscription to channel 'realtime:room' (attempt 1/2)",
      "Attempting to subscribe to channel 'realtime:room' (attempt 1/2)",
      "Subscribing to channel realtime:room",
      "Subscribing to channel with body: "
      "{\"config\":{\"broadcast\":{\"ack\":false,\"self\":false},\"postgres_changes\":[],\"presence\":{\"enabled\":"
      "false,\"key\":\"\"},\"private\":false}}",
      "Subscribe timed out for channel 'realtime:room' (attempt 1/2)",
      "Retrying subscription to channel 'realtime:room' in 0.75 seconds...",
      "Attempting to subscribe to channel 'realtime:room' (attempt 2/2)",
      "Subscribing to channel realtime:room",
      "Subscribing to channel with body: "
      "{\"config\":{\"broadcast\":{\"ack\":false,\"self\":false},\"postgres_changes\":[],\"presence\":{\"enabled\":"
      "false,\"key\":\"\"},\"private\":false}}",
      "Subscribe timed out for channel 'realtime:room' (attempt 2/2)",
      "Failed to subscribe to channel 'realtime:room' after 2 attempts due to timeout",
      "Subscription to channel 'realtime:room' failed after 2 attempts",
  };
  EXPECT_EQ(logLines(), expected);
}

// With a limit of zero the loop never runs, so no join is pushed and no timer is started; settling
// alone is enough.
TEST_F(ChannelSubscriptionTest, NoAttemptAtAllWhenTheLimitIsZero) {
  auto clientOptions = options();
  clientOptions.maxRetryAttempts = 0;
  makeChannel(clientOptions);
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startSubscribing();
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
  });
  EXPECT_EQ(failureText(), "RealtimeError: Maximum retry attempts reached.");
  EXPECT_TRUE(client->pushed().empty());
  EXPECT_EQ(countLines("Subscription to channel 'realtime:room' failed after 0 attempts"), 1u);
}

// The wait between attempts ends the subscription when the task is cancelled, or when the client
// has lost its connection by the end of it.
TEST_F(ChannelSubscriptionTest, WaitBetweenAttemptsEndsInCancellation) {
  // Both interruptions come during the 1.25 s wait after the first timeout; only how the wait ends
  // differs.
  enum class Interruption { clientDisconnects, taskCancelled };
  for (auto interruption : {Interruption::clientDisconnects, Interruption::taskCancelled}) {
    SCOPED_TRACE(static_cast<int>(interruption));
    makeChannel(options());
    channel->setRandomSource([] { return highestDraw; });
    failure = nullptr;
    endedAt.reset();
    const double start = seconds();
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = startSubscribing();
      // The first attempt times out at 10 s; with the highest draw the wait runs from 10 to 11.25.
      co_await advance(10.5);  // the first attempt has timed out; the wait of 1.25 s runs
      EXPECT_FALSE(task.isFinished());
      if (interruption == Interruption::clientDisconnects) {
        // The disconnect at 10.5 is noticed only when the wait ends at 11.25, which advancing to
        // 11.5 passes.
        client->setStatus(RealtimeClientStatus::disconnected);
        co_await advance(1);
      } else {
        // Cancellation ends the wait at once, so the task ends at 10.5.
        task.cancel();
        co_await settle();
      }
      PELK_END_UNLESS_FINISHED(task);
    });
    EXPECT_EQ(failureText(), "CancellationError");
    // 11.25 shows the connection is checked at the end of the wait, not the moment the status
    // changed.
    EXPECT_EQ(endedAt, interruption == Interruption::clientDisconnects ? start + 11.25 : start + 10.5);
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
    // Either way no second attempt was made.
    EXPECT_EQ(pushedEvents("phx_join").size(), 1u);
    EXPECT_EQ(countLines("Subscription retry cancelled for channel 'realtime:room'"), 1u);
    EXPECT_EQ(countLines("Socket disconnected during retry delay for channel 'realtime:room', aborting subscription"),
              interruption == Interruption::clientDisconnects ? 1u : 0u);
  }
}

// A join that could not be sent has nothing to wait for: the caller learns it at once, instead of
// a "Successfully subscribed" for a channel that never joined.
TEST_F(ChannelSubscriptionTest, JoinThatSentNothingFailsAtOnceWithoutRetrying) {
  // connectOnSubscribe lets the channel ask the client to connect; connects is whether that
  // request succeeds; reports are the messages expected at the reporter.
  struct Case {
    const char* name;
    bool connectOnSubscribe;
    bool connects;
    int connectCalls;
    std::vector<std::string> reports;
  };
  // "may not connect" never asks, so 0 calls and one report; "fails to connect" asks once and
  // reports nothing.
  const Case cases[] = {
      {"may not connect",
       false,
       true,
       0,
       {"You can't subscribe to a channel while the realtime client is not connected. Did you forget to call "
        "`realtime.connect()`?"}},
      {"fails to connect", true, false, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clientOptions = options();
    clientOptions.connectOnSubscribe = c.connectOnSubscribe;
    makeChannel(clientOptions);
    // Both cases start from a disconnected client; only the options and the result of connecting
    // differ.
    client->setStatus(RealtimeClientStatus::disconnected);
    client->setConnectsOnRequest(c.connects);
    failure = nullptr;
    // Collects the messages reported while the subscription runs, compared with the case's
    // reports.
    const RecordingReporter reporter;
    runReporting(reporter, [&]() -> awaitable<void> {
      auto task = startSubscribing();
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
    });
    EXPECT_EQ(failureText(), "RealtimeError: Socket not connected, cannot subscribe.");
    EXPECT_EQ(reporter.messages(), c.reports);
    EXPECT_EQ(client->connectCalls(), c.connectCalls);
    EXPECT_TRUE(client->pushed().empty());
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
    // Attempt 1 starts, but no attempt 2 is logged and no sleep is pending, so no retry was
    // scheduled.
    EXPECT_EQ(countLines("Attempting to subscribe to channel 'realtime:room' (attempt 1/5)"), 1u);
    EXPECT_EQ(countLines("Attempting to subscribe to channel 'realtime:room' (attempt 2/5)"), 0u);
    EXPECT_EQ(countLines("Successfully subscribed to channel 'realtime:room'"), 0u);
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  }
}

// With the default options a disconnected client is asked to connect once, and the join goes out
// after that.
TEST_F(ChannelSubscriptionTest, ClientThatConnectsOnRequestIsAskedToBeforeTheJoin) {
  makeChannel(options());
  client->setStatus(RealtimeClientStatus::disconnected);
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startSubscribing();
    co_await settle();
    EXPECT_EQ(client->connectCalls(), 1);
    EXPECT_EQ(pushedEvents("phx_join").size(), 1u);
    // Nothing answers the join, so the task is cancelled instead of waiting out its timeout.
    task.cancel();
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
  });
}

// The join carries the token that the provider gives, else the one the client stored; the log of
// its body never shows it.
TEST_F(ChannelSubscriptionTest, JoinCarriesTheTokenAndTheClientInfoButTheLogHidesTheToken) {
  // provider is the optional token callback; stored is the client's own token; expected is what
  // the join's access_token should be, or absent.
  struct Case {
    const char* name;
    std::optional<RealtimeClientOptions::AccessTokenProvider> provider;
    std::optional<std::string> stored;
    std::optional<std::string> expected;
  };
  const RealtimeClientOptions::AccessTokenProvider gives = []() -> awaitable<std::optional<std::string>> {
    co_return "provided-secret";
  };
  const RealtimeClientOptions::AccessTokenProvider givesNothing = []() -> awaitable<std::optional<std::string>> {
    co_return std::nullopt;
  };
  // A provider that throws leads to the stored token, just as a provider that gives nothing does.
  const RealtimeClientOptions::AccessTokenProvider fails = []() -> awaitable<std::optional<std::string>> {
    throw std::runtime_error("keychain locked");
    co_return std::nullopt;
  };
  const Case cases[] = {
      {"provider", gives, "stored-secret", "provided-secret"},
      {"provider gives none", givesNothing, "stored-secret", "stored-secret"},
      {"provider fails", fails, "stored-secret", "stored-secret"},
      {"stored only", std::nullopt, "stored-secret", "stored-secret"},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clientOptions = options();
    clientOptions.accessToken = c.provider;
    // The join's version field is taken from this header value.
    clientOptions.headers.setValue(helpers::xClientInfo(), "realtime-pelk/2.43.1");
    makeChannel(clientOptions);
    client->setAccessToken(c.stored);
    // Each case reads the single join of a subscription cancelled before any answer.
    const auto joins = joinsOfACancelledSubscription();
    ASSERT_EQ(joins.size(), 1u);
    const auto& payload = joins[0].payload;
    if (c.expected) {
      ASSERT_TRUE(payload.count("access_token"));
      EXPECT_EQ(payload.at("access_token"), helpers::AnyJSON(*c.expected));
    } else {
      EXPECT_FALSE(payload.count("access_token"));
    }
    EXPECT_EQ(payload.at("version"), helpers::AnyJSON("realtime-pelk/2.43.1"));
    bool bodyLogged = false;
    for (const auto& line : logLines()) {
      // Both token values contain "secret", so any logged token shows up here.
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
      // rfind at position 0 tests for a prefix: only the body line is checked for the placeholder.
      if (line.rfind("Subscribing to channel with body: ", 0) == 0) {
        bodyLogged = true;
        // The placeholder appears exactly when a token was sent, so a missing token is not
        // reported as redacted.
        EXPECT_EQ(line.find("\"access_token\":\"<redacted>\"") != std::string::npos, c.expected.has_value()) << line;
      }
    }
    EXPECT_TRUE(bodyLogged);
  }
}

// The join takes a reference for itself and the push the next one; every later message of the
// channel carries the join's reference until the next join.
TEST_F(ChannelSubscriptionTest, JoinReferenceIsOneBelowTheJoinsRefAndStaysOnLaterPushes) {
  // The join takes refs 1 and 2; the two updateAuth pushes take 3 and 4 and keep join ref 1.
  makeChannel(options());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startSubscribing();
    co_await settle();
    auto updating = channel->updateAuth("token-1");
    co_await std::move(updating);
    // A null token is sent as a JSON null under access_token, not left out.
    auto leaving = channel->updateAuth(std::nullopt);
    co_await std::move(leaving);
    EXPECT_EQ(channel->joinRef(), std::optional<std::string>("1"));
    task.cancel();
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
  });
  const auto pushed = client->pushed();
  ASSERT_EQ(pushed.size(), 3u);
  EXPECT_EQ(pushed[0].event, "phx_join");
  EXPECT_EQ(pushed[0].joinRef, std::optional<std::string>("1"));
  EXPECT_EQ(pushed[0].ref, std::optional<std::string>("2"));
  EXPECT_EQ(pushed[0].topic, "realtime:room");
  EXPECT_EQ(pushed[1], RealtimeMessageV2("1", "3", "realtime:room", "access_token", {{"access_token", "token-1"}}));
  EXPECT_EQ(pushed[2], RealtimeMessageV2("1", "4", "realtime:room", "access_token", {{"access_token", nullptr}}));
}

// With no join yet, the join ref is absent and the push counter starts at 1.
TEST_F(ChannelSubscriptionTest, PushesBeforeAnyJoinCarryNoJoinReference) {
  makeChannel(options());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto updating = channel->updateAuth("token-1");
    co_await std::move(updating);
  });
  EXPECT_EQ(client->pushed(), std::vector<RealtimeMessageV2>{RealtimeMessageV2(
                                  std::nullopt, "1", "realtime:room", "access_token", {{"access_token", "token-1"}})});
}

// The config asks for presence with key "me", but with no presence listener the join sends enabled
// false and keeps the key.
TEST_F(ChannelSubscriptionTest, PresenceIsEnabledOnlyWithAPresenceListener) {
  RealtimeChannelConfig config;
  config.presence.enabled = true;
  config.presence.key = "me";
  makeChannel(options(), config);
  const auto joins = joinsOfACancelledSubscription();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(presenceIn(joins[0]), helpers::AnyJSON(helpers::JSONObject{{"enabled", false}, {"key", "me"}}));
  // Read on the main executor, after the join, to show the stored config was turned off as well.
  pelk::test::runMain([&]() -> awaitable<void> {
    EXPECT_FALSE(channel->config().presence.enabled);
    co_return;
  });
}

// The server never closes the channel: the leave gives up after timeoutInterval.
TEST_F(ChannelSubscriptionTest, UnsubscribeWithoutACloseEndsAfterTheTimeoutInterval) {
  // Nothing answers the leave, so it can end only by its 10 s timeout.
  makeChannel(options());
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      auto leaving = channel->unsubscribe();
      co_await std::move(leaving);
    });
    // At 9.9 s the leave is still pending and the status stays unsubscribing.
    co_await advance(9.9);
    EXPECT_FALSE(task.isFinished());
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribing);
    co_await advance(0.1);
    PELK_END_UNLESS_FINISHED(task);
    // Awaiting the value rethrows any error from unsubscribe; a timeout must not fail it.
    co_await task.value();
  });
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
  // Never having joined, the leave carries no join ref and takes ref 1.
  EXPECT_EQ(client->pushed(),
            std::vector<RealtimeMessageV2>{RealtimeMessageV2(std::nullopt, "1", "realtime:room", "phx_leave", {})});
  EXPECT_EQ(countLines("Unsubscribing from channel realtime:room"), 1u);
}

// The listener runs off the main executor here, so the vector is guarded by a mutex and the main
// loop is woken after each call.
TEST_F(ChannelSubscriptionTest, StatusListenersSeeTheCurrentStatusThenEachChange) {
  makeChannel(options());
  std::mutex mutex;
  std::vector<RealtimeChannelStatus> seen;
  auto token = channel->onStatusChange([&](RealtimeChannelStatus status) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(status);
    }
    core::mainExecutor().execute([] {});  // wakes the main loop's wait below
  });
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      auto leaving = channel->unsubscribe();
      co_await std::move(leaving);
    });
    // 10 s lets the unanswered leave time out, giving unsubscribing then unsubscribed.
    co_await advance(10);
    PELK_END_UNLESS_FINISHED(task);
  });
  // Waits on the main loop until three calls have come, so the check does not race with the
  // listener.
  EXPECT_TRUE(pelk::test::iterateMainUntil([&] {
    std::lock_guard lock(mutex);
    return seen.size() >= 3;
  }));
  // Cancelling the token stops further calls before the vector is read.
  token->cancel();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<RealtimeChannelStatus>{RealtimeChannelStatus::unsubscribed,
                                                      RealtimeChannelStatus::unsubscribing,
                                                      RealtimeChannelStatus::unsubscribed}));
}

// The server's answer to the join makes the channel subscribed: by a reply carrying the bindings,
// or by a "system" message.
TEST_F(ChannelSubscriptionTest, AnsweredJoinSubscribesAtOnce) {
  struct Case {
    const char* name;
    std::function<RealtimeMessageV2(const RealtimeMessageV2&)> answer;
  };
  // The reply carries the accepted bindings; the system message is a "system" event with status ok
  // for the same topic.
  const Case cases[] = {
      {"reply", [](const RealtimeMessageV2& join) { return replyTo(join, joinAccepted()); }},
      {"system",
       [](const RealtimeMessageV2& join) {
         return RealtimeMessageV2(std::nullopt, std::nullopt, join.topic, "system",
                                  {{"status", "ok"}, {"message", "Subscribed to PostgreSQL"}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeChannel(options());
    // The scripted client answers each pushed join at once with the case's message.
    answer("phx_join", c.answer);
    failure = nullptr;
    endedAt.reset();
    const double start = seconds();
    pelk::test::runMain([&]() -> awaitable<void> {
      auto task = startSubscribing();
      co_await settle();
      PELK_END_UNLESS_FINISHED(task);
    });
    EXPECT_EQ(failureText(), "");
    // No fake time passed, so the join's timeout never ran.
    EXPECT_EQ(endedAt, start);
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribed);
    EXPECT_EQ(pushedEvents("phx_join").size(), 1u);
    EXPECT_EQ(countLines("Successfully subscribed to channel 'realtime:room'"), 1u);
    // No sleep is left pending, so the timeout was cancelled when the answer came.
    EXPECT_EQ(clock->pendingSleeps(), 0u);
  }
}

// The client rejoins and leaves from its own tasks on the global executor: the channel hops to the
// main executor for what it keeps there.
TEST_F(ChannelSubscriptionTest, SubscribesAndLeavesFromAnotherExecutor) {
  makeChannel(options());
  answer("phx_join", [](const RealtimeMessageV2& join) { return replyTo(join, joinAccepted()); });
  pelk::test::runMain([&]() -> awaitable<void> {
    // Runs on the global executor, as the client's own rejoin does.
    auto joining = core::spawn(core::globalExecutor(), [this]() -> awaitable<void> {
      auto subscribing = channel->subscribeWithError();
      co_await std::move(subscribing);
    });
    // Awaiting the value rethrows a failure of the subscription into the test.
    co_await joining.value();
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribed);
    EXPECT_EQ(channel->joinRef(), std::optional<std::string>("1"));
    answer("phx_leave", [](const RealtimeMessageV2& leave) {
      return RealtimeMessageV2(leave.joinRef, leave.ref, leave.topic, "phx_close", {});
    });
    auto leaving = core::spawn(core::globalExecutor(), [this]() -> awaitable<void> {
      auto unsubscribing = channel->unsubscribe();
      co_await std::move(unsubscribing);
    });
    co_await leaving.value();
  });
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
  const auto pushed = client->pushed();
  ASSERT_EQ(pushed.size(), 2u);
  // The join took refs 1 and 2, so the leave carries join ref 1 and ref 3.
  EXPECT_EQ(pushed[1], RealtimeMessageV2("1", "3", "realtime:room", "phx_leave", {}));
}

// The reply to a timed-out join still counts; the next attempt joins again and, finding the
// channel subscribed, returns at once.
TEST_F(ChannelSubscriptionTest, LateReplyToATimedOutJoinStillSubscribes) {
  makeChannel(options());
  // The highest draw makes the wait after the first timeout run from 10 to 11.25.
  channel->setRandomSource([] { return highestDraw; });
  const double start = seconds();
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startSubscribing();
    co_await advance(10.5);  // attempt 1 has timed out; the wait of 1.25 s runs
    const auto firstJoin = pushedEvents("phx_join").at(0);
    // Answers the first join after its 10 s timeout, during the wait.
    auto dispatching = dispatch(replyTo(firstJoin, joinAccepted()));
    co_await std::move(dispatching);
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribed);
    // Advancing to 11.5 passes the end of the wait at 11.25, so the second attempt runs.
    co_await advance(1);
    PELK_END_UNLESS_FINISHED(task);
  });
  EXPECT_EQ(failureText(), "");
  // The task ends at 11.25: the second attempt returns as soon as the wait ends, with no answer to
  // wait for.
  EXPECT_EQ(endedAt, start + 11.25);
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribed);
  const auto joins = pushedEvents("phx_join");
  ASSERT_EQ(joins.size(), 2u);
  // The first join took refs 1 and 2, so the second join takes 3 and 4.
  EXPECT_EQ(joins[1].joinRef, std::optional<std::string>("3"));
  EXPECT_EQ(joins[1].ref, std::optional<std::string>("4"));
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// A refused join confirms nothing: the attempt runs out as if unanswered.
TEST_F(ChannelSubscriptionTest, RefusedJoinDoesNotSubscribe) {
  auto clientOptions = options();
  // One attempt, so the timeout of a refused join ends the subscription with no wait.
  clientOptions.maxRetryAttempts = 1;
  makeChannel(clientOptions);
  // Status "error" even though the response has a postgres_changes list.
  answer("phx_join", [](const RealtimeMessageV2& join) {
    return replyTo(
        join, {{"status", "error"}, {"response", helpers::JSONObject{{"postgres_changes", helpers::JSONArray{}}}}});
  });
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = startSubscribing();
    co_await settle();
    // After the refusal the attempt is still waiting for its timeout.
    EXPECT_FALSE(task.isFinished());
    co_await advance(10);
    PELK_END_UNLESS_FINISHED(task);
  });
  EXPECT_EQ(failureText(), "RealtimeError: Maximum retry attempts reached.");
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
}

// A presence listener alone turns presence on; the key stays at its default, the empty string.
TEST_F(ChannelSubscriptionTest, PresenceListenerEnablesPresenceInTheJoin) {
  makeChannel(options());
  auto token = channel->onPresenceChange([](const PresenceAction&) {});
  const auto joins = joinsOfACancelledSubscription();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(presenceIn(joins[0]), helpers::AnyJSON(helpers::JSONObject{{"enabled", true}, {"key", ""}}));
}

// The server's "phx_close" ends the leave as soon as it arrives.
TEST_F(ChannelSubscriptionTest, UnsubscribeEndsWithTheServersClose) {
  // Answers the leave with a phx_close for the same topic and refs.
  makeChannel(options());
  answer("phx_leave", [](const RealtimeMessageV2& leave) {
    return RealtimeMessageV2(leave.joinRef, leave.ref, leave.topic, "phx_close", {});
  });
  pelk::test::runMain([&]() -> awaitable<void> {
    auto task = core::spawn(core::mainExecutor(), [this]() -> awaitable<void> {
      auto leaving = channel->unsubscribe();
      co_await std::move(leaving);
    });
    // Settling is enough: the close ends the leave with no time passing.
    co_await settle();
    PELK_END_UNLESS_FINISHED(task);
  });
  EXPECT_EQ(channel->status(), RealtimeChannelStatus::unsubscribed);
  // Ending the leave also removes the channel's topic from the client.
  EXPECT_EQ(client->removedTopics(), std::vector<std::string>{"realtime:room"});
  // No sleep is left, so the leave's timeout was cancelled when the close came.
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

}  // namespace
}  // namespace pelk::realtime::test
