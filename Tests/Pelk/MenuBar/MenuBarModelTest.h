#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/NavigationState.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Fakes/AccessTokenIssuer.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// Counts its refreshes (and still runs them) so the observer and timer tests can wait for them.
class CountingMenuBarViewModel : public MenuBarViewModel {
 public:
  using MenuBarViewModel::MenuBarViewModel;
  core::awaitable<void> refresh() override {
    ++refreshes;
    co_await MenuBarViewModel::refresh();
    ++finishedRefreshes;
  }
  int refreshes = 0;
  int finishedRefreshes = 0;
};

// A menu-bar model over the real authentication manager, API client and bridge, against the fake
// service on 127.0.0.1 (the "local" backend) holding the sample data, with the clock under the
// test's hand and the notifications on a centre of the test's own. The main window and the
// leave-call and unshare questions are stand-ins that record their calls and answer as the test says. The
// test thread owns the main context, so main-actor state may be touched outside runMain too.
class MenuBarModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_main_context_acquire(g_main_context_default());
    service.setData(fakes::FakeAPIData::sample());
    services.useLocalBackend(service.port());
    bridge = services.makeBridge();
    page = std::make_shared<RecordingWebView>(service.webAppURL() + "/welcome");
    auth = services.makeAuthManager(bridge, webData, clock);
    navigation = std::make_shared<NavigationState>(NavigationState::Collaborators{.bridge = bridge});
    api = services.makeAPIClient(auth, std::make_shared<NetworkLogger>(*services.settings), clock);
    model = std::make_shared<CountingMenuBarViewModel>(MenuBarViewModel::Collaborators{
        .authManager = auth,
        .apiClient = api,
        .bridge = bridge,
        .realtime = services.realtime,
        .navigation = navigation,
        .clock = clock,
        .notifications = &center,
        .ensureMainWindow =
            [this](MenuBarViewModel::OpenWindowAction) {
              ++windowRequests;
              if (whileWindowComes) whileWindowComes();
              if (!windowWaits) return answer(windowComes);
              return core::withContinuation<bool>(
                  [this](core::TaskContinuation<bool> arrival) { windowArrival.emplace(std::move(arrival)); });
            },
        .confirmLeaveCall =
            [this](std::string destination) {
              leaveCallQuestions.push_back(std::move(destination));
              return answer(leaveCall);
            },
        .confirmUnshare =
            [this](std::string title, std::string recipient) {
              unshareQuestions.push_back(title + " / " + recipient);
              return answer(unshare);
            },
    });
  }

  void TearDown() override {
    drainMain();
    runMain([this]() -> core::awaitable<void> { co_await services.realtime->disconnect(); });
    const std::weak_ptr<MenuBarViewModel> gone = model;
    model.reset();
    EXPECT_TRUE(iterateMainUntil([&] { return gone.expired(); })) << "a task still holds the model";
    auth.reset();
    navigation.reset();
    bridge.reset();
    drainMain();
    g_main_context_release(g_main_context_default());
  }

  static core::awaitable<bool> answer(bool value) { co_return value; }

  // A stored session; its token names account `accountId` when one is given.
  void signIn(std::optional<std::string> accountId = std::nullopt) {
    const std::string token =
        accountId ? fakes::AccessTokenIssuer::issue(fakes::AccessTokenForm::jwt, 1, *accountId) : "access-0";
    ASSERT_TRUE(services.keychain->save(AuthManager::tokenKey, token));
    service.setAccessToken(token);
  }

  // A page that announced itself to the bridge: what is sent reaches `page` at once.
  void attachPage() {
    runMain([this]() -> core::awaitable<void> {
      bridge->setWebView(page);
      for (int i = 0; i < 5; ++i) co_await core::yield();
      bridge->handleBridgeReady();
      for (int i = 0; i < 5; ++i) co_await core::yield();
    });
  }

  // The bridge messages the page received.
  std::vector<nlohmann::json> pageMessages() const { return page->messages(); }

  void refresh() {
    runMain([this]() -> core::awaitable<void> { co_await model->refresh(); });
  }

  void advance(double seconds) {
    runMain([this, seconds]() -> core::awaitable<void> {
      const core::Duration by = core::seconds(seconds);
      co_await clock->advance(by);
    });
  }

  void waitFor(std::function<bool()> condition) { EXPECT_TRUE(iterateMainUntil(std::move(condition))); }

  // The targets the service saw, without the "/api" prefix.
  std::vector<std::string> targets() const {
    std::vector<std::string> result;
    for (const auto& request : service.requests()) result.push_back(request.method + " " + request.target.substr(4));
    return result;
  }

  std::vector<std::string> modelLog() const { return logs.messages("MenuBarViewModel"); }

  static std::vector<std::string> ids(const std::vector<ShareNotificationItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
  }

  TemporaryHome home;
  LogCapture logs;
  fakes::FakeService service;
  // The live updates talk to the fake channel service.
  fakes::FakeChannelServer channels;
  TestServices services{home, std::make_shared<InMemorySecretStore>(), std::make_shared<desktop::DesktopNotifications>(),
                        RealtimeProjects{.production = {channels.httpURL(), "anon-key"},
                                         .development = {channels.httpURL(), "anon-key"}}};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingWebDataStore> webData =
      std::make_shared<RecordingWebDataStore>(std::make_shared<std::vector<std::string>>());
  core::NotificationCenter center;
  std::shared_ptr<BridgeManager> bridge;
  std::shared_ptr<AuthManager> auth;
  std::shared_ptr<PelkAPIClient> api;
  std::shared_ptr<NavigationState> navigation;
  std::shared_ptr<CountingMenuBarViewModel> model;
  std::shared_ptr<RecordingWebView> page;
  int windowRequests = 0;
  bool windowComes = true;
  // Runs while the main window is being brought forward.
  std::function<void()> whileWindowComes;
  // When set, the window comes only once the test resumes `windowArrival`, from the main loop.
  bool windowWaits = false;
  std::optional<core::TaskContinuation<bool>> windowArrival;
  std::vector<std::string> leaveCallQuestions;
  bool leaveCall = false;
  std::vector<std::string> unshareQuestions;
  bool unshare = false;
};

}  // namespace pelk::test
