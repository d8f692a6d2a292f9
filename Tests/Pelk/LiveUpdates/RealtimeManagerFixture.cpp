/*
 * Sets up the manager under test and the helpers that let a test drive it. makeManager connects
 * the manager's dependencies to the fixture's token, target, fake servers and record vectors. The
 * coroutine helpers step the fake service and the manual clock from inside runMain. Joins are
 * awaited by count with join and answered with acceptJoin when the server is scripted silent; time
 * moves only through advance. Every wait yields to the main executor instead of blocking.
 */
#include "Tests/Pelk/LiveUpdates/RealtimeManagerFixture.h"

#include <algorithm>
#include <utility>

#include "Pelk/Core/AppNotificationName.h"
#include "Platform/Core/Task.h"

namespace pelk::test {

RealtimeManagerTest::RealtimeManagerTest() {
  // Records each post of these two names with the manual clock's current time, so a test can check
  // both what was posted and when.
  for (const auto name : {AppNotificationName::sessionStateChanged, AppNotificationName::shareNotificationsChanged}) {
    observers.push_back(notifications.addObserver(std::string(name), [this, name = std::string(name)] {
      posted.push_back({name, clock->now()});
    }));
  }
}

RealtimeProjects RealtimeManagerTest::projectsOn(const fakes::FakeChannelServer& production,
                                                 const fakes::FakeChannelServer& development) const {
  // Both keys are fixed; passing one server twice, as makeManager does by default, puts production
  // and development on the same fake service.
  return {.production = {production.httpURL(), "production-anon-key"},
          .development = {development.httpURL(), "development-anon-key"}};
}

std::shared_ptr<RealtimeManager> RealtimeManagerTest::makeManager(std::optional<RealtimeProjects> projects) {
  RealtimeManager::Dependencies dependencies{
      .accessToken = [this] { return token.value(); },
      .backendTarget = [this] { return target; },
      .projects = projects ? *projects : projectsOn(server, server),
      .showNotification =
          [this](std::optional<std::string> identifier, std::string title, std::string body) {
            shown.push_back({std::move(identifier), std::move(title), std::move(body)});
          },
      .notifications = &notifications,
      .makeClient =
          [this](core::URL url, realtime::RealtimeClientOptions options) {
            // The options are recorded before joinAttempts overrides maxRetryAttempts, so
            // madeClients keeps the manager's 5 while the real client gets the test's limit.
            madeClients.push_back({url.string(), options});
            if (joinAttempts) options.maxRetryAttempts = *joinAttempts;
            return realtime::RealtimeClientV2::make(std::move(url), std::move(options));
          },
  };
  return std::make_shared<RealtimeManager>(std::move(dependencies));
}

std::vector<std::string> RealtimeManagerTest::topicsFor(const std::string& orgId, const std::string& accountId) {
  // For org-1 and acct-1 the second topic is "realtime:share-notification-inserts-org-1-acct-1";
  // only the first topic uses the org alone.
  const std::string both = orgId + "-" + accountId;
  return {"realtime:collab-sessions-" + orgId, "realtime:share-notification-inserts-" + both,
          "realtime:share-notification-target-changes-" + both, "realtime:share-notification-actor-changes-" + both,
          "realtime:share-notification-reactions-" + both};
}

std::size_t RealtimeManagerTest::countLines(const std::string& line) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

// done is checked before each yield, so this returns at once if it already holds; there is no
// time-out, so a condition that never holds hangs the test.
core::awaitable<void> RealtimeManagerTest::until(std::function<bool()> done) {
  while (!done()) co_await core::yield();
}

core::awaitable<void> RealtimeManagerTest::untilLogged(std::string line, std::size_t times) {
  auto waiting = until([this, line, times] { return countLines(line) >= times; });
  co_await std::move(waiting);
}

core::awaitable<fakes::ChannelMessage> RealtimeManagerTest::join(std::size_t nth) {
  // nth counts over the server's whole log, so a test reusing the server across cases offsets it
  // by the joins already seen.
  auto task = server.waitForMessage([](const fakes::ChannelMessage& m) { return m.event == "phx_join"; }, nth);
  auto waiting = task.value();
  auto found = co_await std::move(waiting);
  EXPECT_TRUE(found.has_value()) << "join " << nth << " never came";
  // A join that never came fails the test but still returns an empty message, so the caller can go
  // on.
  co_return found.value_or(fakes::ChannelMessage{});
}

void RealtimeManagerTest::acceptJoin(const fakes::ChannelMessage& join) {
  auto bindings = nlohmann::json::array();
  // Ids run from 1000 in the order the join listed its bindings, e.g. two bindings get 1000 and
  // 1001; the reply echoes the join's refs and topic.
  std::int64_t id = 1000;
  for (auto binding : join.payload["config"].value("postgres_changes", nlohmann::json::array())) {
    binding["id"] = id++;
    bindings.push_back(std::move(binding));
  }
  server.send(fakes::ChannelMessage{join.joinRef, join.ref, join.topic, "phx_reply",
                                    {{"status", "ok"}, {"response", {{"postgres_changes", bindings}}}}});
}

core::awaitable<void> RealtimeManagerTest::advance(double seconds) {
  auto advancing = clock->advance(core::seconds(seconds));
  co_await std::move(advancing);
}

}  // namespace pelk::test
