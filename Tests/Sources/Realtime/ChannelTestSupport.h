#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueReporter.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"
#include "Tests/Sources/Realtime/FakeRealtimeClient.h"
#include "Tests/Sources/Realtime/LoggedLines.h"
#include "Tests/Sources/Realtime/RealtimePrinting.h"
#include "Tests/Sources/Realtime/RecordingReporter.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::realtime::test {

// A channel that waits for the server's reply to each push.
inline RealtimeChannelConfig acknowledging() {
  RealtimeChannelConfig config;
  config.broadcast.acknowledgeBroadcasts = true;
  return config;
}

// A channel on a recording client, on the manual clock: time moves only when a test advances it.
class ChannelTest : public ::testing::Test {
 protected:
  RealtimeClientOptions options() const { return {}; }

  // A new client and channel, logging to a new log.
  void makeChannel(RealtimeClientOptions clientOptions, RealtimeChannelConfig config = {},
                   std::optional<core::URL> url = std::nullopt) {
    logger = std::make_shared<helpers::RecordingLogger>();
    clientOptions.logger = logger;
    client = std::make_shared<FakeRealtimeClient>(std::move(clientOptions), std::move(url));
    channel = client->channel("room", std::move(config));
  }

  double seconds() const { return std::chrono::duration<double>(clock->now()).count(); }

  std::vector<std::string> logLines() const { return loggedLines(*logger); }
  std::size_t countLines(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& line : logLines()) count += line == text ? 1 : 0;
    return count;
  }

  std::vector<RealtimeMessageV2> pushedEvents(const std::string& event) const {
    std::vector<RealtimeMessageV2> messages;
    for (auto& message : client->pushed()) {
      if (message.event == event) messages.push_back(message);
    }
    return messages;
  }

  // Plays the server: each push of `event` gets the message `answer` makes of it (none: no
  // answer), handed to the channel's dispatch in a task of its own, as the client's receive loop
  // would.
  void answer(std::string event, std::function<std::optional<RealtimeMessageV2>(const RealtimeMessageV2&)> answer) {
    client->setOnPush([this, event = std::move(event), answer = std::move(answer)](const RealtimeMessageV2& message) {
      if (message.event != event) return;
      auto reply = answer(message);
      if (!reply) return;
      core::spawn(core::mainExecutor(), [channel = channel, reply = std::move(*reply)]() -> core::awaitable<void> {
        auto dispatching = channel->onMessage(reply);
        co_await std::move(dispatching);
      });
    });
  }
  // A "phx_reply" to `message` with `payload`.
  static RealtimeMessageV2 replyTo(const RealtimeMessageV2& message, helpers::JSONObject payload) {
    return RealtimeMessageV2(message.joinRef, message.ref, message.topic, "phx_reply", std::move(payload));
  }
  // What the service answers to a join it accepts.
  static helpers::JSONObject joinAccepted() {
    return {{"status", "ok"}, {"response", helpers::JSONObject{{"postgres_changes", helpers::JSONArray{}}}}};
  }
  // Lets the dispatch of a message run on the main executor now.
  core::awaitable<void> dispatch(RealtimeMessageV2 message) {
    auto dispatching = channel->onMessage(std::move(message));
    co_await std::move(dispatching);
  }

  // Lets queued work run without moving the clock.
  core::awaitable<void> settle() { co_await clock->advance(std::chrono::nanoseconds(0)); }
  core::awaitable<void> advance(double by) {
    co_await clock->advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(by)));
  }

  // Runs `body` on the main executor with `reporter` receiving the misuse reports of it and of
  // every task it starts.
  template <class Body>
  void runReporting(const RecordingReporter& reporter, Body body) {
    pelk::test::runMain([&]() -> core::awaitable<void> {
      std::vector<issue_reporting::IssueReporter> reporters{reporter};
      auto scoped = issue_reporting::withIssueReporters(std::move(reporters), std::move(body));
      co_await std::move(scoped);
    });
  }

  std::shared_ptr<pelk::test::ManualClock> clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  std::shared_ptr<helpers::RecordingLogger> logger = std::make_shared<helpers::RecordingLogger>();
  std::shared_ptr<FakeRealtimeClient> client;
  std::shared_ptr<RealtimeChannelV2> channel;
};

// Inside a test coroutine, where ASSERT cannot return: a task that should have ended fails the
// test and is cancelled instead of being awaited for ever.
#define PELK_END_UNLESS_FINISHED(task)       \
  if (!(task).isFinished()) {                \
    ADD_FAILURE() << #task " has not ended"; \
    (task).cancel();                         \
    co_return;                               \
  }

}  // namespace pelk::realtime::test
