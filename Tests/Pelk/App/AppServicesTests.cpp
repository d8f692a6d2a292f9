// The composition root: each service made once, at its first use and not before, over the
// platform's pieces, and the managers wired to the application's own services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/URLSession.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Services/ForwardingSecretStore.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

class AppServicesTest : public test::GtkTest {
 protected:
  void TearDown() override {
    // The managers' tasks (the proactive refresh's timer) end with them.
    services_.reset();
    test::drainMain();
    test::GtkTest::TearDown();
  }

  // The platform the application passes in, but for the secret store.
  AppServices::Platform platformOver(std::shared_ptr<desktop::SecretStore> store) const {
    return AppServices::Platform{
        .settings = settings_,
        .clock = core::Clock::shared(),
        .urlSession = core::URLSession::shared(),
        .secretStore = std::move(store),
        .notifications = std::make_shared<desktop::DesktopNotifications>(),
        .webDataStore = [] { return std::shared_ptr<desktop::WebDataStore>(); },
        .fileWriter = std::make_shared<core::BackgroundFileWriter>(core::blockingExecutor()),
    };
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<AppServices> services_ = test::makeTestAppServices(home_, settings_);
};

TEST_F(AppServicesTest, TheEntryPointsPlatformIsTheProcessWideOneOverTheSecretService) {
  const AppServices::Platform platform = AppServices::Platform::system();
  EXPECT_EQ(platform.settings, core::SettingsStore::shared());
  EXPECT_EQ(platform.clock, core::Clock::shared());
  EXPECT_EQ(platform.urlSession, core::URLSession::shared());
  EXPECT_EQ(platform.notifications, desktop::DesktopNotifications::shared());
  EXPECT_NE(std::dynamic_pointer_cast<desktop::LibsecretStore>(platform.secretStore), nullptr);

  // One keychain for the application's service, over that store.
  AppServices services(platform);
  const auto keychain = services.keychainService();
  EXPECT_EQ(keychain, services.keychainService());
  EXPECT_EQ(keychain->service(), "com.pelk.desktop");
  EXPECT_NE(std::dynamic_pointer_cast<desktop::LibsecretStore>(keychain->store()), nullptr);
}

// The keychain's calls to the store run off the main thread, but a question during one would
// still hold up every change queued behind it until the user answered. None asks, from the
// start, before any service exists: a locked store loads as locked and refuses changes.
TEST_F(AppServicesTest, TheSecretStoreNeverAsksTheUserDuringItsCalls) {
  const auto store = std::make_shared<test::InMemorySecretStore>();
  store->put(KeychainService::defaultService, AuthManager::tokenKey, "stored");
  store->setLocked(true);
  ASSERT_TRUE(store->isPromptingAllowed());
  AppServices services(platformOver(store));
  EXPECT_FALSE(store->isPromptingAllowed());
  const auto keychain = services.keychainService();
  EXPECT_EQ(test::runMain([&]() -> core::awaitable<KeychainService::LoadOutcome> { co_return co_await keychain->loaded(); })
                .kind,
            KeychainService::LoadOutcome::Kind::locked);
  EXPECT_EQ(keychain->read(AuthManager::tokenKey), std::nullopt);
  keychain->save(AuthManager::emailKey, "ada@example.com");
  ASSERT_TRUE(keychain->flush(std::chrono::seconds(60)));
  EXPECT_FALSE(store->contains(KeychainService::defaultService, AuthManager::emailKey));
  EXPECT_EQ(store->prompts(), 0);

  // The application's own store, the Secret Service, likewise.
  EXPECT_FALSE(services_->keychainService()->store()->isPromptingAllowed());
}

// The blocking pool also carries HTTP requests that may take a minute. With every one of its
// threads busy, a token saved just before the quit still reaches the store within the quit's
// wait: the keychain's calls have a thread of their own.
TEST_F(AppServicesTest, TheKeychainDoesNotWaitBehindTheBlockingPool) {
  const auto store = std::make_shared<test::InMemorySecretStore>();
  AppServices services(platformOver(store));
  const auto keychain = services.keychainService();

  // The blocking pool's eight threads, each held by a job until the test ends.
  constexpr int poolThreads = 8;
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    int busy = 0;
    bool released = false;
  };
  struct Release {
    std::shared_ptr<Hold> hold;
    ~Release() {
      std::lock_guard lock(hold->mutex);
      hold->released = true;
      hold->changed.notify_all();
    }
  };
  const Release release{std::make_shared<Hold>()};
  for (int thread = 0; thread < poolThreads; ++thread) {
    core::asio::post(core::blockingExecutor(), [hold = release.hold] {
      std::unique_lock lock(hold->mutex);
      ++hold->busy;
      hold->changed.notify_all();
      hold->changed.wait(lock, [&] { return hold->released; });
    });
  }
  {
    std::unique_lock lock(release.hold->mutex);
    ASSERT_TRUE(release.hold->changed.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return release.hold->busy == poolThreads; }));
  }

  keychain->save(AuthManager::tokenKey, "refreshed");
  EXPECT_TRUE(keychain->flush(std::chrono::seconds(60)));
  EXPECT_EQ(store->lookup(KeychainService::defaultService, AuthManager::tokenKey), "refreshed");
}

TEST_F(AppServicesTest, MakesEachServiceOnceAtItsFirstUseAndNotBefore) {
  // Made at the first question, not with the root: the configuration's creation line, the
  // request log's folder.
  EXPECT_THAT(logs_.messages("AppConfig"), IsEmpty());
  EXPECT_FALSE(fs::exists(home_.stateHome() / "Pelk"));

  const auto configuration = services_->appConfiguration();
  EXPECT_THAT(logs_.messages("AppConfig"), ElementsAre("App config: target=<private>, url=<private>"));
  EXPECT_EQ(services_->appConfiguration(), configuration);
  EXPECT_EQ(logs_.messages("AppConfig").size(), 1u);

  const auto logger = services_->networkLogger();
  EXPECT_TRUE(fs::is_directory(home_.stateHome() / "Pelk"));
  EXPECT_EQ(services_->networkLogger(), logger);

  const auto client = services_->pelkAPIClient();
  EXPECT_EQ(services_->pelkAPIClient(), client);
  EXPECT_EQ(services_->authManager(), services_->authManager());
  EXPECT_EQ(services_->bridgeManager(), services_->bridgeManager());
}

TEST_F(AppServicesTest, WebDataIsAskedForAtItsFirstUseNotWhenTheManagerIsMade) {
  int asked = 0;
  const auto events = std::make_shared<std::vector<std::string>>();
  const auto webData = std::make_shared<test::RecordingWebDataStore>(events);
  AppServices services(AppServices::Platform{
      .settings = settings_,
      .clock = core::Clock::shared(),
      .urlSession = core::URLSession::shared(),
      .secretStore = std::make_shared<test::InMemorySecretStore>(),
      .notifications = std::make_shared<desktop::DesktopNotifications>(),
      .webDataStore =
          [&] {
            ++asked;
            return webData;
          },
      .fileWriter = std::make_shared<core::BackgroundFileWriter>(core::blockingExecutor()),
  });
  const auto auth = services.authManager();
  EXPECT_EQ(asked, 0) << "WebKit's session would come into being at start";

  test::runMain([&]() -> core::awaitable<void> { co_await auth->clearDesktopWebAuthState(); });
  test::runMain([&]() -> core::awaitable<void> { co_await auth->clearDesktopWebAuthState(); });
  EXPECT_EQ(asked, 1);
  EXPECT_THAT(*events, ElementsAre("web: all cookies", "web: fetch records", "web: all cookies", "web: fetch records"));
}

TEST_F(AppServicesTest, TheAuthenticationManagerWorksWithTheApplicationsKeychainAndBridge) {
  const auto auth = services_->authManager();
  EXPECT_EQ(auth->keychain(), services_->keychainService());

  // A sign-in's token lands in the application's keychain and goes to its bridge.
  test::runMain([&]() -> core::awaitable<void> {
    std::string callback = "pelk-desktop://auth/callback?token=token-wired&email=ada%40example.com";
    co_await auth->handleCallback(std::move(callback));
  });
  EXPECT_EQ(services_->keychainService()->read(AuthManager::tokenKey), "token-wired");
  const auto& pending = services_->bridgeManager()->pendingMessages();
  ASSERT_FALSE(pending.empty());
  EXPECT_EQ(pending.back().type, "authToken");
  EXPECT_EQ(pending.back().payload, nlohmann::json({{"token", "token-wired"}}));

  for (const std::string* key : {&AuthManager::tokenKey, &AuthManager::emailKey}) {
    services_->keychainService()->remove(*key);
  }
  EXPECT_TRUE(services_->keychainService()->flush(std::chrono::seconds(60)));
}

// A keyring that has stopped answering: each blocking call hangs while the store is stalled (up
// to a guard of 30 s, which only a fault reaches), then asks the store it stands in front of.
// Reads (lookups and loads) are counted.
class StalledSecretStore final : public test::ForwardingSecretStore {
 public:
  using ForwardingSecretStore::ForwardingSecretStore;

  Status store(std::string_view service, std::string_view account, std::string_view secret) override {
    waitWhileStalled(false);
    return inner().store(service, account, secret);
  }
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override {
    waitWhileStalled(true);
    return inner().lookup(service, account);
  }
  Status clear(std::string_view service, std::string_view account) override {
    waitWhileStalled(false);
    return inner().clear(service, account);
  }
  Items loadAll(std::string_view service) override {
    waitWhileStalled(true);
    return inner().loadAll(service);
  }

  void stall(bool stalled) {
    {
      std::lock_guard lock(mutex_);
      stalled_ = stalled;
    }
    answering_.notify_all();
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  void waitWhileStalled(bool read) {
    std::unique_lock lock(mutex_);
    if (read) ++reads_;
    answering_.wait_for(lock, std::chrono::seconds(30), [&] { return !stalled_; });
  }

  mutable std::mutex mutex_;
  std::condition_variable answering_;
  bool stalled_ = false;
  int reads_ = 0;
};

// The live updates read the session's token on the main thread (each connect, each join) and on
// the I/O thread that carries every socket and deadline (after each heartbeat). Neither may wait
// for the Secret Service: with a keyring that has stopped answering and the token gone from the
// session, a connect still answers at once, and the heartbeat, the token pushes to the five
// channels and a change arriving on one of them all go on.
TEST_F(AppServicesTest, LiveUpdatesNeverWaitForTheSecretStore) {
  const auto clock = std::make_shared<test::ManualClock>();
  test::SharedClockOverride clockOverride{clock};
  fakes::FakeChannelServer server;
  const auto store = std::make_shared<StalledSecretStore>(test::MainThreadGuardedSecretStore::overLibsecret());
  const auto services = test::makeTestAppServices(home_, settings_, [&](AppServices::Platform& platform) {
    platform.secretStore = store;
    platform.realtimeProjects = {.production = {server.httpURL(), "production-anon-key"},
                                 .development = {server.httpURL(), "development-anon-key"}};
  });
  const auto keychain = services->keychainService();
  const auto realtime = services->realtimeManager();
  ASSERT_TRUE(keychain->save(AuthManager::tokenKey, "header.payload.signature"));
  const auto sent = [&](const std::string& event) {
    std::size_t count = 0;
    for (const auto& message : server.frameLog().messages()) count += message.event == event ? 1 : 0;
    return count;
  };
  const auto logged = [&](const std::string& line) {
    const auto lines = logs_.messages("RealtimeManager");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };

  const auto beat = [&] {
    test::runMain([&]() -> core::awaitable<void> {
      auto advancing = clock->advance(core::seconds(25));
      co_await std::move(advancing);
    });
  };
  const auto guard = std::chrono::seconds(10);

  test::runMain([&]() -> core::awaitable<void> {
    auto connecting = realtime->connect("org-1", "acct-1");
    co_await std::move(connecting);
  });
  ASSERT_TRUE(realtime->isConnected.get());
  // The first heartbeat hands the session's token to the five channels.
  beat();
  ASSERT_TRUE(test::iterateMainUntil([&] { return sent("heartbeat") == 1 && sent("access_token") == 5; }, guard));
  store->stall(true);
  keychain->remove(AuthManager::tokenKey);

  // Main thread.
  test::runMain([&]() -> core::awaitable<void> {
    auto moving = realtime->connect("org-2", "acct-1");
    co_await std::move(moving);
  });
  EXPECT_EQ(logs_.messages("RealtimeManager").back(), "Cannot connect Realtime - no auth token");

  // I/O thread: the heartbeat goes out, the token's end reaches each subscribed channel, and a
  // change still arrives.
  beat();
  EXPECT_TRUE(test::iterateMainUntil([&] { return sent("heartbeat") == 2 && sent("access_token") == 10; }, guard))
      << sent("heartbeat") << " heartbeats, " << sent("access_token") << " token pushes";
  server.emitChange("realtime:collab-sessions-org-1", "UPDATE", "collab_sessions", {{"id", "s1"}, {"org_id", "org-1"}});
  EXPECT_TRUE(test::iterateMainUntil([&] { return logged("collab_sessions change received"); }, guard));

  test::runMain([&]() -> core::awaitable<void> {
    auto disconnecting = realtime->disconnect();
    co_await std::move(disconnecting);
  });
  store->stall(false);
  EXPECT_TRUE(keychain->flush(std::chrono::seconds(60)));
  EXPECT_EQ(store->reads(), 0);
  std::vector<std::optional<std::string>> tokens(5, "header.payload.signature");
  tokens.resize(10, std::nullopt);
  EXPECT_EQ(server.accessTokens(), tokens);
}

}  // namespace
}  // namespace pelk
