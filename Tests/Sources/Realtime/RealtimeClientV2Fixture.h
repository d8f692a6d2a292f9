#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Duration.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/ConcurrencyExtras/MainSerialExecutor.h"
#include "Sources/Realtime/RealtimeClientV2.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"
#include "Tests/Sources/Realtime/InMemoryWebSocket.h"
#include "Tests/Sources/Realtime/LoggedLines.h"
#include "Tests/Support/CoroutineAssert.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"


namespace pelk::realtime::test {

inline constexpr const char* testBaseURL = "https://project.example/realtime/v1";
inline constexpr const char* testAPIKey = "anon-key";

// A client over the in-memory transport, on the manual clock, with every task of the client run
// one at a time on the main loop (the main serial executor), so each test sees one order of
// events.
class RealtimeClientV2Test : public ::testing::Test {
 protected:
  void TearDown() override { pelk::test::drainMain(); }

  RealtimeClientOptions options() const {
    RealtimeClientOptions options(helpers::HTTPFieldDictionary{{"apiKey", testAPIKey}});
    options.logger = logger;
    return options;
  }

  std::shared_ptr<RealtimeClientV2> makeClient(RealtimeClientOptions options) const {
    return RealtimeClientV2::make(*core::URL::parse(testBaseURL), std::move(options), transport.function(), nullptr);
  }
  std::shared_ptr<RealtimeClientV2> makeClient() const { return makeClient(options()); }
  // A client over `over` in place of the fixture's transport: for tables whose every case starts
  // with no dial made yet.
  std::shared_ptr<RealtimeClientV2> makeClient(const InMemoryTransport& over) const {
    return RealtimeClientV2::make(*core::URL::parse(testBaseURL), options(), over.function(), nullptr);
  }

  // Runs `body` (returning an awaitable) as a task on the main loop until it ends.
  template <class F>
  void run(F body) {
    concurrency_extras::withMainSerialExecutor([&] { pelk::test::runMain(std::move(body)); });
  }

  core::awaitable<void> advance(double seconds) {
    auto advancing = clock->advance(core::seconds(seconds));
    co_await std::move(advancing);
  }
  core::awaitable<void> advanceTo(double seconds) {
    auto advancing = clock->advanceTo(core::seconds(seconds));
    co_await std::move(advancing);
  }
  // Lets every task that can run now run.
  core::awaitable<void> settle() { return advance(0); }
  double now() const { return core::toSeconds(clock->now()); }

  static core::awaitable<void> connect(std::shared_ptr<RealtimeClientV2> client) {
    auto connecting = client->connect();
    co_await std::move(connecting);
  }
  // connect() as a task of its own, for tests that watch it wait.
  static core::Task<void> startConnect(std::shared_ptr<RealtimeClientV2> client) {
    return core::spawn(core::mainExecutor(), [client] { return client->connect(); });
  }

  std::vector<std::string> logLines() const { return loggedLines(*logger); }
  std::vector<std::string> logLines(helpers::LibraryLogLevel level) const { return loggedLines(*logger, level); }
  bool logged(const std::string& line) const {
    const auto lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool anyLogContains(const std::string& text) const {
    const auto lines = logLines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
  }

  std::shared_ptr<pelk::test::ManualClock> clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  InMemoryTransport transport;
  std::shared_ptr<helpers::RecordingLogger> logger = std::make_shared<helpers::RecordingLogger>();
};

inline RealtimeMessageV2 message(std::optional<std::string> ref, std::string topic, std::string event,
                                 helpers::JSONObject payload = {}) {
  return RealtimeMessageV2(std::nullopt, std::move(ref), std::move(topic), std::move(event), std::move(payload));
}

}  // namespace pelk::realtime::test
