#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ManualClock.h"

namespace pelk::test {

// A manager whose client talks to the fake channel service on 127.0.0.1 over real sockets. Every
// delay (debounces, reconnect waits, join time-outs, heartbeats) runs on the manual clock; the
// token, the backend target and what the manager shows and posts are the test's.
//
// The coroutine helpers run on the main executor (inside runMain) and wait by yielding to it, so
// the manager and the client's hops to the main executor keep running meanwhile.
class RealtimeManagerTest : public ::testing::Test {
 protected:
  struct Shown {
    std::optional<std::string> identifier;
    std::string title;
    std::string body;
  };
  struct Posted {
    std::string name;
    core::Duration at;
  };
  struct MadeClient {
    std::string url;
    realtime::RealtimeClientOptions options;
  };

  static constexpr const char* org = "org-1";
  static constexpr const char* account = "acct-1";

  RealtimeManagerTest();

  // The manager, with both projects on `server` unless the test gives its own.
  std::shared_ptr<RealtimeManager> makeManager(std::optional<RealtimeProjects> projects = std::nullopt);
  RealtimeProjects projectsOn(const fakes::FakeChannelServer& production, const fakes::FakeChannelServer& development) const;

  // The five topics, in subscription order, for a key.
  static std::vector<std::string> topicsFor(const std::string& orgId, const std::string& accountId);

  std::vector<std::string> lines() const { return logs.messages("RealtimeManager"); }
  std::size_t countLines(const std::string& line) const;

  // Waits (yielding to the main executor) until `done` holds.
  static core::awaitable<void> until(std::function<bool()> done);
  core::awaitable<void> untilLogged(std::string line, std::size_t times = 1);
  // The `nth` (0-based) "phx_join" the server received, on any topic.
  core::awaitable<fakes::ChannelMessage> join(std::size_t nth);
  // Answers a join the server, scripted silent, left unanswered, confirming what it asked for.
  void acceptJoin(const fakes::ChannelMessage& join);
  core::awaitable<void> advance(double seconds);

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SharedClockOverride clockOverride{clock};
  LogCapture logs;
  fakes::FakeChannelServer server;
  core::NotificationCenter notifications;
  std::vector<core::NotificationCenter::Observer> observers;

  // The stored token: the client asks for it from its own threads too.
  concurrency_extras::LockIsolated<std::optional<std::string>> token{std::optional<std::string>("header.payload.signature")};
  // What the manager reads, shows and posts; main executor only.
  BackendTarget target = BackendTarget::production;
  std::vector<Shown> shown;
  std::vector<Posted> posted;
  std::vector<MadeClient> madeClients;
  // Join attempts each client makes; the manager asks for 5. One keeps failure tests to a single
  // 10-second time-out per connect.
  std::optional<std::int64_t> joinAttempts;
};

}  // namespace pelk::test
