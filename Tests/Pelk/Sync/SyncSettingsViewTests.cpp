// The Sync pane on screen (display needed: run in the headless wrapper): the first section's
// switch, dot and error caption, the empty hint, and the poll following the pane's mapping.
#include "Pelk/Sync/SyncSettingsView.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Pelk/Sync/FileBytes.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Platform/Core/SettingsStore.h"
#include "Pelk/Sync/SyncTeamGroup.h"
#include "Tests/Pelk/Sync/StatusReplyServer.h"
#include "Tests/Pelk/Sync/SyncPaneWidgets.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/HeldFileWrites.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using test::findWidget;
using test::findLabel;

// Same builder as in the model tests: projects keyed by name with a made-up server URL, and a
// later duplicate replaces an earlier one.
TeamEntry team(std::string id, std::string name, bool enabled, std::vector<std::pair<std::string, bool>> projects) {
  TeamEntry entry{.id = std::move(id), .name = std::move(name), .enabled = enabled, .projects = {}};
  for (auto& [project, on] : projects) {
    entry.projects[project] = ProjectEntry{.name = project, .server = "https://git.example/" + project, .enabled = on};
  }
  return entry;
}

// Two teams, one of them switched off, and a project switched off in the other.
MPDConfigManager::TeamMap twoTeams() {
  return {{"org-1", team("org-1", "Acme", true, {{"api", true}, {"web", true}, {"docs", true}, {"infra", false}, {"site", true}})},
          {"org-2", team("org-2", "Globex", false, {{"tools", true}})}};
}

// What the pane shows for one project row. An empty status and tooltip mean no label was found.
// `switchSensitive` stays false when no switch is found.
struct ShownLine {
  std::string status;  // "" when no label is shown
  std::string tooltip;
  bool switchSensitive = false;
  friend bool operator==(const ShownLine&, const ShownLine&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ShownLine& line) {
    return out << "{" << line.status << ", " << line.tooltip << ", " << line.switchSensitive << "}";
  }
};

// Widgets are looked up by name. A row inside a collapsed group is not visible, so it reads as
// empty, and tests expand groups before reading rows.
ShownLine shownLine(Gtk::Widget& root, const std::string& id) {
  ShownLine shown;
  if (auto* status = dynamic_cast<Gtk::Label*>(findWidget(root, "project-status:" + id))) {
    shown.status = status->get_text();
    shown.tooltip = status->get_tooltip_text();
  }
  if (auto* toggle = findWidget(root, "project-switch:" + id)) shown.switchSensitive = toggle->get_sensitive();
  return shown;
}

class SyncSettingsViewTest : public test::GtkTest {
 protected:
  // Drops the window first, then drains the main loop, so queued callbacks run while the store,
  // clock and managers are still alive.
  void TearDown() override {
    window_.reset();
    test::drainMain();
    GtkTest::TearDown();
  }

  // The window owns the managed view. Presenting and settling maps the pane, which starts the
  // status poll.
  SyncSettingsView& show() {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(540, 480);
    view_ = Gtk::make_managed<SyncSettingsView>(SyncSettingsViewModel::Collaborators{
        .settings = settings_,
        .configManager = configManager_,
        .serviceManager = serviceManager_,
        .rpcClient = std::make_shared<MPDRPCClient>(),
        .clock = clock_});
    window_->set_child(*view_);
    window_->present();
    test::settleMainLoop();
    return *view_;
  }

  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  // The file's writes wait for the test: run() puts them on disk.
  test::HeldFileWrites files_;
  std::shared_ptr<MPDConfigManager> configManager_ = std::make_shared<MPDConfigManager>(files_.writer());
  std::shared_ptr<MPDServiceManager> serviceManager_ = std::make_shared<MPDServiceManager>(
      MPDServiceManager::Collaborators{.poster = nullptr, .clock = clock_, .helpersFolder = home_.root() / "helpers"});
  std::unique_ptr<Gtk::Window> window_;
  SyncSettingsView* view_ = nullptr;
};

TEST_F(SyncSettingsViewTest, AnEmptyStoreShowsOnlyTheHintAndTheServiceLineFollowsTheGlobalSwitch) {
  SyncSettingsView& view = show();
  EXPECT_NE(findLabel(view, SyncSettingsView::noProjectsText), nullptr);
  EXPECT_EQ(test::teamGroups(view).size(), 0u);
  Gtk::Label* service = findLabel(view, "Sync service not running");
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->is_visible());
  EXPECT_TRUE(findWidget(view, "service-dot")->has_css_class("stopped"));

  auto* global = dynamic_cast<Gtk::Switch*>(findWidget(view, "global-switch"));
  ASSERT_NE(global, nullptr);
  EXPECT_TRUE(global->get_active());
  // The user's toggle writes through the model to the store synchronously. The service caption
  // hides while sync is off.
  global->set_active(false);
  EXPECT_FALSE(view.viewModel()->globalSyncEnabled.get());
  EXPECT_EQ(settings_->get<bool>("globalSyncEnabled"), false);
  EXPECT_FALSE(service->is_visible());

  // The model's change shows on the switch without being sent back as the user's.
  test::drainMain();  // the store tells of the switch's own change on a later turn
  int stores = 0;
  settings_->changed().connect([&stores](const std::string&) { ++stores; });
  // A change that comes from the model updates the switch and the caption. No store change
  // follows, so the switch does not echo it back as a user action.
  view.viewModel()->globalSyncEnabled = true;
  EXPECT_TRUE(global->get_active());
  EXPECT_TRUE(service->is_visible());
  test::drainMain();
  EXPECT_EQ(stores, 0);
}

TEST_F(SyncSettingsViewTest, TheStatusErrorIsAnOrangeCaptionWhileSet) {
  SyncSettingsView& view = show();
  EXPECT_EQ(findLabel(view, SyncSettingsViewModel::statusQueryFailed), nullptr);
  // The caption is shown only while `rpcError` holds a value, and it disappears once the error is
  // cleared.
  view.viewModel()->rpcError = std::string(SyncSettingsViewModel::statusQueryFailed);
  Gtk::Label* error = findLabel(view, SyncSettingsViewModel::statusQueryFailed);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->has_css_class("pelk-sync-orange"));
  view.viewModel()->rpcError = std::nullopt;
  EXPECT_EQ(findLabel(view, SyncSettingsViewModel::statusQueryFailed), nullptr);
}

TEST_F(SyncSettingsViewTest, PollsWhileMappedAndShowingItAgainLeavesOnePoll) {
  SyncSettingsView& view = show();
  const auto model = view.viewModel();
  // Advancing by zero lets the poll run its first refresh and reach its sleep.
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(0s); });
  ASSERT_TRUE(model->statusPollTask());
  EXPECT_EQ(clock_->pendingSleeps(), 1u);

  // Hiding unmaps the pane. This stops the poll and clears its handle at once, and the next
  // advance shows no sleep is left.
  window_->set_visible(false);
  test::settleMainLoop();
  EXPECT_FALSE(model->statusPollTask());
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(0s); });
  EXPECT_EQ(clock_->pendingSleeps(), 0u);

  // Two full show-and-hide cycles, then one final show, must still leave exactly one poll with one
  // pending sleep.
  for (int showing = 0; showing < 2; ++showing) {
    window_->present();
    test::settleMainLoop();
    window_->set_visible(false);
    test::settleMainLoop();
  }
  window_->present();
  test::settleMainLoop();
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(0s); });
  ASSERT_TRUE(model->statusPollTask());
  EXPECT_EQ(clock_->pendingSleeps(), 1u);
}

TEST_F(SyncSettingsViewTest, TeamGroupsKeepTheirDisclosureAcrossRebuildsAndFollowTheSwitches) {
  test::runMain([&]() -> core::awaitable<void> {
    // The store is filled before the view is built, so the first build already shows both groups.
    configManager_->teams = twoTeams();
    co_return;
  });
  SyncSettingsView& view = show();
  auto groups = test::teamGroups(view);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->get_name(), "org-1");
  EXPECT_EQ(groups[1]->get_name(), "org-2");
  EXPECT_EQ(findLabel(view, SyncSettingsView::noProjectsText), nullptr);
  EXPECT_TRUE(findWidget(*groups[0], "team-switch")->get_sensitive());
  groups[0]->set_expanded(true);

  // A change of the store rebuilds the groups on a later turn; the open one stays open.
  test::runMain([&]() -> core::awaitable<void> {
    // The rebuild runs on a later turn, and settling lets it land. Expansion is kept per group
    // across the rebuild.
    view.viewModel()->setProjectEnabled("org-1", "web", false);
    co_return;
  });
  test::settleMainLoop();
  groups = test::teamGroups(view);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_TRUE(groups[0]->get_expanded());
  EXPECT_FALSE(groups[1]->get_expanded());
  // A project switched off reads "disabled" but its switch stays usable. Without a daemon, an
  // enabled project shows no label.
  EXPECT_EQ(shownLine(view, "Acme/web"), (ShownLine{"disabled", "disabled", true}));
  EXPECT_EQ(shownLine(view, "Acme/api"), (ShownLine{"", "", true})) << "no daemon, no label";
  groups[1]->set_expanded(true);
  // When a team is off, its projects read "disabled" and their switches are insensitive.
  EXPECT_EQ(shownLine(view, "Globex/tools"), (ShownLine{"disabled", "disabled", false})) << "its team is off";

  // The user's team switch goes to the store and its file.
  auto* teamSwitch = dynamic_cast<Gtk::Switch*>(findWidget(*groups[1], "team-switch"));
  ASSERT_NE(teamSwitch, nullptr);
  // The store follows the user's switch at once. The file follows on run().
  teamSwitch->set_active(true);
  EXPECT_TRUE(configManager_->teams.get().at("org-2").enabled);
  files_.run();
  EXPECT_EQ(MPDConfigManager::parseConfig(FileBytes::read(MPDConfigManager::configFile()).value_or("")),
            configManager_->teams.get());
  test::settleMainLoop();
  // After the rebuild, the team is back on: tools shows no label and its switch is usable again.
  EXPECT_EQ(shownLine(view, "Globex/tools"), (ShownLine{"", "", true}));

  // Sync off: every switch but the global one is off limits and every project reads "disabled".
  auto* global = dynamic_cast<Gtk::Switch*>(findWidget(view, "global-switch"));
  // Turning sync off makes every team switch insensitive and every project read "disabled",
  // whatever its own switch says.
  global->set_active(false);
  test::settleMainLoop();
  for (auto* group : test::teamGroups(view)) EXPECT_FALSE(findWidget(*group, "team-switch")->get_sensitive());
  for (const char* id : {"Acme/api", "Acme/docs", "Acme/infra", "Acme/site", "Acme/web", "Globex/tools"}) {
    EXPECT_EQ(shownLine(view, id), (ShownLine{"disabled", "disabled", false})) << id;
  }
}

TEST_F(SyncSettingsViewTest, TheTeamSwitchOfAnIdThePageSpelledDecomposedSwitchesThatTeam) {
  // "é" as "e" and a combining accent: the store keys the team by the composed spelling.
  const std::string id = "org-e\xCC\x81";
  test::runMain([&]() -> core::awaitable<void> {
    configManager_->syncAllProjects(nlohmann::json{
        {"teams", {{{"id", id}, {"name", "Acme"}, {"projects", {{{"name", "api"}, {"remoteUrl", "https://git.example/api"}}}}}}}});
    co_return;
  });
  SyncSettingsView& view = show();
  auto groups = test::teamGroups(view);
  ASSERT_EQ(groups.size(), 1u);
  auto* teamSwitch = dynamic_cast<Gtk::Switch*>(findWidget(*groups[0], "team-switch"));
  ASSERT_NE(teamSwitch, nullptr);
  // The switch passes the id as the page spelled it. The checks below show it still reached the
  // one stored team.
  teamSwitch->set_active(false);
  test::settleMainLoop();

  const auto stored = configManager_->teams.get();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored.begin()->second.enabled);
  files_.run();
  EXPECT_EQ(MPDConfigManager::parseConfig(FileBytes::read(MPDConfigManager::configFile()).value_or("")), stored);
  groups = test::teamGroups(view);
  ASSERT_EQ(groups.size(), 1u);
  // The rebuilt group keeps the team's new off state on its switch.
  EXPECT_FALSE(dynamic_cast<Gtk::Switch*>(findWidget(*groups[0], "team-switch"))->get_active());
  groups[0]->set_expanded(true);
  EXPECT_EQ(shownLine(view, "Acme/api"), (ShownLine{"disabled", "disabled", false}));
}

// The pane as a user sees it while the daemon runs: a stand-in status socket answers for the
// projects, and the test process's own id stands in the daemon's pid file.
TEST_F(SyncSettingsViewTest, ShowsTheRunningDaemonsProjectStates) {
  const auto pelk = MPDConfigManager::folder();
  std::filesystem::create_directories(pelk);
  std::ofstream(pelk / ".mpd.pid") << ::getpid();
  test::StatusReplyServer server(pelk / ".mpd.sock");
  // Four projects are reported. Site is not reported, so it reads "pending". Infra is reported
  // running but is switched off, so the setting wins and it reads "disabled". Globex's team is
  // off.
  server.setReply(
      R"({"jsonrpc":"2.0","id":1,"result":{"uptime":42,"projects":[)"
      R"({"key":"Acme/api","teamName":"Acme","project":"api","state":"running","error":"push rejected once"},)"
      R"({"key":"Acme/web","teamName":"Acme","project":"web","state":"cloning"},)"
      R"({"key":"Acme/docs","teamName":"Acme","project":"docs","state":"error","error":"authentication failed"},)"
      R"({"key":"Acme/infra","teamName":"Acme","project":"infra","state":"running"}]}})"
      "\n");
  test::runMain([&]() -> core::awaitable<void> {
    configManager_->teams = twoTeams();
    co_return;
  });
  SyncSettingsView& view = show();
  for (auto* group : test::teamGroups(view)) group->set_expanded(true);
  // Waits until the model holds all four live states. Settling afterwards lets the view redraw
  // from them.
  ASSERT_TRUE(test::iterateMainUntil([&] { return view.viewModel()->liveStatus().size() == 4; }));
  test::settleMainLoop();

  EXPECT_NE(findLabel(view, "Sync service running"), nullptr);
  EXPECT_TRUE(findWidget(view, "service-dot")->has_css_class("running"));
  struct Expected {
    const char* id;
    ShownLine line;
    const char* colourClass;
  };
  // For states without an error, the tooltip repeats the label. Green, orange and red classes mark
  // running, in-progress and failed states. Everything else uses the dimmed class.
  const Expected expected[] = {
      {"Acme/api", {"syncing", "push rejected once", true}, "pelk-sync-green"},
      {"Acme/web", {"cloning", "cloning", true}, "pelk-sync-orange"},
      {"Acme/docs", {"error", "authentication failed", true}, "pelk-sync-red"},
      {"Acme/infra", {"disabled", "disabled", true}, "dim-label"},
      {"Acme/site", {"pending", "pending", true}, "dim-label"},
      {"Globex/tools", {"disabled", "disabled", false}, "dim-label"},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(shownLine(view, e.id), e.line) << e.id;
    auto* status = findWidget(view, std::string("project-status:") + e.id);
    EXPECT_TRUE(status && status->has_css_class(e.colourClass)) << e.id;
  }
  // Requires that the window actually drew, then saves the image.
  const test::WidgetSnapshot snapshot(*window_);
  EXPECT_TRUE(snapshot.drawn());
  snapshot.save("sync-pane-running-daemon");
}

}  // namespace
}  // namespace pelk
