// The sync daemon's whole path with the application's real pieces (display and private bus
// needed: run in the headless wrapper): the page's project list through the bridge's message
// entry writes the configuration; the launch agent installs the fake daemon through the launchctl
// stand-in (run directly: no user service manager here); the Sync pane shows it running with its
// projects' states; switching sync off stops it; a daemon that exits at once gets the failed-start
// notification one second later on the test clock.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Sync/FileBytes.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Pelk/Sync/SyncSettingsView.h"
#include "Pelk/Sync/SyncTeamGroup.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Pelk/Sync/SyncPaneWidgets.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/CoordinatorHarness.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/ScopedEnvironment.h"
#include "Tests/Support/TemporaryHome.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ScopedEnvironment;

// Wakes the main loop whenever something changes in a folder, so that waits for files the daemon
// writes are event-driven.
class FolderWatch {
 public:
  // A null monitor leaves the watch inert, and the destructor checks for it.
  explicit FolderWatch(const std::filesystem::path& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    monitor_ = g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    // Only the monitor is kept; the GFile reference taken above is dropped here.
    g_object_unref(file);
    // The empty handler is enough: each change event is dispatched on the main loop, which wakes
    // an iterate-until wait so it re-checks its condition. The unary plus turns the capture-less
    // lambda into a plain function pointer for G_CALLBACK.
    if (monitor_) g_signal_connect(monitor_, "changed", G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, int, void*) {}), nullptr);
  }
  ~FolderWatch() {
    if (monitor_) {
      // Cancelled before the last unref so no further change events are dispatched.
      g_file_monitor_cancel(monitor_);
      g_object_unref(monitor_);
    }
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  GFileMonitor* monitor_ = nullptr;
};

// Written into the Pelk folder as the status the fake daemon reports. It gives three live states
// the pane checks: Acme/api running, Acme/web in error with its message, Globex/tools cloning.
// Acme/docs is absent, so it has no live state.
const char* const statusFixture = R"({"uptime": 7, "projects": [
  {"key": "Acme/api", "teamName": "Acme", "project": "api", "state": "running"},
  {"key": "Acme/web", "teamName": "Acme", "project": "web", "state": "error", "error": "merge conflict in README"},
  {"key": "Globex/tools", "teamName": "Globex", "project": "tools", "state": "cloning"}]})";

// The page's message has two teams with four projects. The written configuration holds the two
// teams, and the pane lists Acme's projects sorted as api, docs, web although they arrive as web,
// api, docs.
const char* const syncAllProjects = R"({"type": "syncAllProjects", "payload": {"teams": [
  {"id": "org-1", "name": "Acme", "projects": [
    {"name": "web", "remoteUrl": "https://git.example/acme/web"},
    {"name": "api", "remoteUrl": "https://git.example/acme/api"},
    {"name": "docs", "remoteUrl": "https://git.example/acme/docs"}]},
  {"id": "org-2", "name": "Globex", "projects": [
    {"name": "tools", "remoteUrl": "https://git.example/globex/tools"}]}]}})";

class SyncEndToEndTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    std::filesystem::create_directories(helpers_);
    // The service manager runs its tools from helpers_, so the launchctl helper and the fake
    // daemon are linked in under the names it expects.
    std::filesystem::create_symlink(pelk::test::buildTreePath(PELK_LAUNCHCTL_PATH), helpers_ / "launchctl");
    std::filesystem::create_symlink(pelk::test::buildTreePath(PELK_FAKE_DAEMON_PATH), helpers_ / "pelk");
    std::filesystem::create_directories(pelk_);
    // Written before anything can start the daemon, so the daemon's first status already lists the
    // fixture.
    std::ofstream(pelk_ / ".fake-mpd-status.json") << statusFixture;
    // Created once the folder exists, so files the daemon writes there wake the waits.
    watch_.emplace(pelk_);

    services_.settings->set("backendTarget", "local");
    services_.settings->set("devServerPort", 4321);
    // Builds the bridge and coordinator on the main loop. The test's service manager replaces the
    // default sync service, so bridge messages reach the one running on the manual clock.
    test::runMain([&]() -> core::awaitable<void> {
      auto bridgeCollaborators = services_.bridgeCollaborators();
      bridgeCollaborators.syncService = syncService_;
      bridge_ = std::make_shared<BridgeManager>(bridgeCollaborators);
      coordinator_ = std::make_unique<WebViewCoordinator>(WebViewCoordinator::Collaborators{
          .bridgeManager = bridge_,
          .configuration = services_.configuration,
          .networkLogger = std::make_shared<NetworkLogger>(*services_.settings),
          .refreshAccessToken = []() -> core::awaitable<void> { co_return; },
          .signOut = [] {},
          .notificationCenter = &center_,
          .openExternally = [](const std::string&) { return false; },
          .downloadsDirectory = [this] { return home_.home() / "Downloads"; },
          .copyToClipboard = [](const std::string&) {},
          .dialogs = std::make_shared<test::AnsweringDialogs>()});
      coordinator_->attach(nullptr, page_);
      co_return;
    });
  }

  void TearDown() override {
    // The pane goes first, before the service and coordinator it uses.
    window_.reset();
    // Whatever a failed check left running goes with the test.
    test::runMain([&]() -> core::awaitable<void> {
      // The copy keeps the manager owned by the coroutine across the co_await.
      const auto service = syncService_;
      co_await service->uninstall();
      coordinator_.reset();
      // A few yields let work queued by the reset run while the loop is still up.
      for (int i = 0; i < 4; ++i) co_await core::yield();
    });
    watch_.reset();
    GtkTest::TearDown();
  }

  // Builds the pane on the same settings, configuration, service manager and manual clock the
  // bridge path used, with a fresh RPC client.
  SyncSettingsViewModel::Collaborators paneCollaborators() const {
    return {.settings = services_.settings,
            .configManager = services_.syncConfiguration,
            .serviceManager = syncService_,
            .rpcClient = std::make_shared<MPDRPCClient>(),
            .clock = clock_};
  }

  // Waits (event-driven) until the start's one-second check is pending and, when `daemonWritesPid`,
  // the daemon has written its process id; then lets that second pass on the test clock.
  void passTheStartCheck(bool daemonWritesPid) {
    ASSERT_TRUE(test::iterateMainUntil([&] {
      // One pending sleep on the manual clock means the start's check is parked in its wait.
      return clock_->pendingSleeps() == 1 && (!daemonWritesPid || syncService_->isRunning());
    })) << "the agent's start never reached its check";
    // Advancing exactly one second completes that sleep, so the check runs now instead of in real
    // time.
    test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(1s); });
  }

  // Declared first because helpers_ and pelk_ are derived from it and members initialise in
  // declaration order.
  test::TemporaryHome home_;
  const std::filesystem::path helpers_ = home_.root() / "helpers";
  const std::filesystem::path pelk_ = home_.home() / "Pelk";
  // Kept for the whole test, so the launchctl helper the agent runs works in direct mode.
  ScopedEnvironment direct_{"PELK_LAUNCHCTL_MODE", "direct"};
  // Comes before the notification server and the services, which both take its address.
  fakes::PrivateSessionBus bus_;
  fakes::FakeNotificationServer notifications_{{.busAddress = bus_.address()}};
  test::TestServices services_{home_, std::make_shared<test::InMemorySecretStore>(),
                               std::make_shared<desktop::DesktopNotifications>(bus_.address())};
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  // The launch agent of the test's helpers folder, its start checked on the test clock.
  std::shared_ptr<MPDServiceManager> syncService_ = std::make_shared<MPDServiceManager>(MPDServiceManager::Collaborators{
      .poster = services_.notificationPoster, .clock = clock_, .helpersFolder = helpers_});
  core::NotificationCenter center_;
  std::shared_ptr<test::RecordingWebView> page_ =
      std::make_shared<test::RecordingWebView>(std::string(test::CoordinatorHarness::webAppURL) + "/welcome");
  std::shared_ptr<BridgeManager> bridge_;
  std::unique_ptr<WebViewCoordinator> coordinator_;
  // Optional so SetUp can create it once the folder exists and TearDown can drop it before the
  // base teardown.
  std::optional<FolderWatch> watch_;
  std::unique_ptr<Gtk::Window> window_;
};

TEST_F(SyncEndToEndTest, ThePagesListStartsTheDaemonThePaneShowsItAndSwitchingSyncOffStopsIt) {
  // Delivers the project list the way the page would, which writes the configuration and starts
  // the agent.
  coordinator_->handleBridgeMessage("pelkBridge", syncAllProjects);
  passTheStartCheck(true);
  const auto readConfig = [] {
    // A missing file is parsed as empty text, and the wait below simply keeps going.
    return MPDConfigManager::parseConfig(FileBytes::read(MPDConfigManager::configFile()).value_or(""));
  };
  // Written off the main thread: the list reaches the file when the disk answers.
  ASSERT_TRUE(test::iterateMainUntil([&] { return readConfig().size() == 2; })) << "the list never reached the file";
  const auto written = readConfig();
  // The file must match what the configuration service holds, not merely contain two teams.
  EXPECT_EQ(written, services_.syncConfiguration->teams.get());
  EXPECT_EQ(written.size(), 2u);
  // Yields 0 when the pid file is missing or unreadable, which the next check rejects.
  const auto pid = [&] {
    std::ifstream file(pelk_ / ".mpd.pid");
    long value = 0;
    file >> value;
    return value;
  }();
  EXPECT_GT(pid, 0);

  window_ = std::make_unique<Gtk::Window>();
  window_->set_default_size(540, 480);
  auto* view = Gtk::make_managed<SyncSettingsView>(paneCollaborators());
  window_->set_child(*view);
  window_->present();
  const auto model = view->viewModel();
  // Three is the fixture's project count, so this waits for the daemon's first status to reach the
  // pane.
  ASSERT_TRUE(test::iterateMainUntil([&] { return model->liveStatus().size() == 3; })) << "no status from the daemon";
  EXPECT_TRUE(model->isMPDRunning.get());
  EXPECT_FALSE(model->rpcError.get());
  ASSERT_EQ(model->teams.get().size(), 2u);
  const auto& acme = model->teams.get()[0].projects;
  ASSERT_EQ(acme.size(), 3u);
  EXPECT_EQ(acme[0].id, "Acme/api");
  EXPECT_EQ(acme[0].liveState, "running");
  EXPECT_EQ(acme[1].id, "Acme/docs");
  // docs is in the configuration but not in the daemon's status, so it has no live state.
  EXPECT_EQ(acme[1].liveState, std::nullopt);
  // After sorting, index 2 is web, whose error text comes from the fixture.
  EXPECT_EQ(acme[2].liveError, "merge conflict in README");
  EXPECT_EQ(model->teams.get()[1].projects.at(0).liveState, "cloning");

  // Expanding the groups makes the project rows visible, which findLabel needs because it skips
  // hidden widgets.
  for (auto* group : test::teamGroups(*view)) group->set_expanded(true);
  test::settleMainLoop();
  EXPECT_NE(test::findLabel(*view, "Sync service running"), nullptr);
  EXPECT_NE(test::findLabel(*view, "syncing"), nullptr);
  EXPECT_NE(test::findLabel(*view, "pending"), nullptr);
  // drawn() confirms the window rendered before the snapshot is saved.
  const test::WidgetSnapshot snapshot(*window_);
  EXPECT_TRUE(snapshot.drawn());
  snapshot.save("sync-pane-fake-daemon");

  // Off: the agent goes, the daemon stops and takes its pid file along, and the pane says so.
  auto* global = dynamic_cast<Gtk::Switch*>(test::findWidget(*view, "global-switch"));
  ASSERT_NE(global, nullptr);
  // The stop completes later on the main loop, hence the wait before the pid file and settings are
  // checked.
  global->set_active(false);
  ASSERT_TRUE(test::iterateMainUntil([&] { return !model->isMPDRunning.get(); }));
  EXPECT_FALSE(std::filesystem::exists(pelk_ / ".mpd.pid"));
  EXPECT_EQ(services_.settings->get<bool>("globalSyncEnabled"), false);
  EXPECT_TRUE(model->liveStatus().empty());
  // A stop the user asked for posts no failure notification.
  EXPECT_TRUE(notifications_.calls().empty());
}

TEST_F(SyncEndToEndTest, ADaemonThatExitsAtOnceIsReportedOneSecondAfterTheStart) {
  // Makes the fake daemon exit right after starting, so it never stays running.
  const ScopedEnvironment exitAtOnce("PELK_FAKE_DAEMON_EXIT_AT_ONCE", "1");
  coordinator_->handleBridgeMessage("pelkBridge", syncAllProjects);
  // No pid is awaited here because the daemon exits; only the pending one-second check is.
  ASSERT_TRUE(test::iterateMainUntil([&] { return clock_->pendingSleeps() == 1; }));
  EXPECT_TRUE(notifications_.calls().empty()) << "nothing before the second has passed";
  // 999 ms leaves the sleep pending; the next 1 ms reaches exactly one second and releases it.
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(999ms); });
  EXPECT_TRUE(notifications_.calls().empty());
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(1ms); });
  // The notification travels over the private bus, so it is awaited on the main loop rather than
  // checked at once.
  ASSERT_TRUE(test::iterateMainUntil([&] { return !notifications_.calls().empty(); }));
  const auto calls = notifications_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Pelk Sync Failed to Start");
  EXPECT_FALSE(syncService_->isRunning());
}

}  // namespace
}  // namespace pelk
