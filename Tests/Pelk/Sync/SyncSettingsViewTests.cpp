// The Sync pane on screen (display needed: run in the headless wrapper): the first section's
// switch, dot and error caption, the empty hint, and the poll following the pane's mapping.
#include "Pelk/Sync/SyncSettingsView.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Pelk/Sync/SyncPaneWidgets.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using test::findWidget;
using test::findLabel;

class SyncSettingsViewTest : public test::GtkTest {
 protected:
  void TearDown() override {
    window_.reset();
    test::drainMain();
    GtkTest::TearDown();
  }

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
  std::shared_ptr<MPDConfigManager> configManager_ = std::make_shared<MPDConfigManager>();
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
  global->set_active(false);
  EXPECT_FALSE(view.viewModel()->globalSyncEnabled.get());
  EXPECT_EQ(settings_->get<bool>("globalSyncEnabled"), false);
  EXPECT_FALSE(service->is_visible());

  // The model's change shows on the switch without being sent back as the user's.
  test::drainMain();  // the store tells of the switch's own change on a later turn
  int stores = 0;
  settings_->changed().connect([&stores](const std::string&) { ++stores; });
  view.viewModel()->globalSyncEnabled = true;
  EXPECT_TRUE(global->get_active());
  EXPECT_TRUE(service->is_visible());
  test::drainMain();
  EXPECT_EQ(stores, 0);
}

TEST_F(SyncSettingsViewTest, TheStatusErrorIsAnOrangeCaptionWhileSet) {
  SyncSettingsView& view = show();
  EXPECT_EQ(findLabel(view, SyncSettingsViewModel::statusQueryFailed), nullptr);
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
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(0s); });
  ASSERT_TRUE(model->statusPollTask());
  EXPECT_EQ(clock_->pendingSleeps(), 1u);

  window_->set_visible(false);
  test::settleMainLoop();
  EXPECT_FALSE(model->statusPollTask());
  test::runMain([&]() -> core::awaitable<void> { co_await clock_->advance(0s); });
  EXPECT_EQ(clock_->pendingSleeps(), 0u);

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

}  // namespace
}  // namespace pelk
