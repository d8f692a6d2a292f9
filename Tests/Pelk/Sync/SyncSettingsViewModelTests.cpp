// The Sync pane's model without a display: the global switch's setting, the status poll on the
// test clock (replaced, stopped, ended with the model), and the rows following the store.
#include "Pelk/Sync/SyncSettingsViewModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using core::awaitable;

class SyncSettingsViewModelTest : public ::testing::Test {
 protected:
  SyncSettingsViewModel::Collaborators collaborators() {
    return {.settings = settings_,
            .configManager = configManager_,
            .serviceManager = serviceManager_,
            .rpcClient = std::make_shared<MPDRPCClient>(),
            .clock = clock_};
  }

  // Counts refreshes: each one assigns isMPDRunning once.
  static std::shared_ptr<int> countRefreshes(SyncSettingsViewModel& model) {
    auto count = std::make_shared<int>(0);
    model.isMPDRunning.didChange().connect([count](const bool&) { ++*count; });
    return count;
  }

  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  std::shared_ptr<MPDConfigManager> configManager_ = std::make_shared<MPDConfigManager>();
  std::shared_ptr<MPDServiceManager> serviceManager_ = std::make_shared<MPDServiceManager>(
      MPDServiceManager::Collaborators{.poster = nullptr, .clock = clock_, .helpersFolder = home_.root() / "helpers"});
};

TEST_F(SyncSettingsViewModelTest, GlobalSwitchReadsTrueUnlessTheStoredValueIsTheBooleanFalse) {
  struct Case {
    const char* what;
    std::function<void(core::SettingsStore&)> store;
    bool expected;
  };
  const Case cases[] = {
      {"absent", [](core::SettingsStore& s) { s.remove("globalSyncEnabled"); }, true},
      {"true", [](core::SettingsStore& s) { s.set("globalSyncEnabled", true); }, true},
      {"false", [](core::SettingsStore& s) { s.set("globalSyncEnabled", false); }, false},
      {"the text false", [](core::SettingsStore& s) { s.set("globalSyncEnabled", "false"); }, true},
      {"the number 0", [](core::SettingsStore& s) { s.set("globalSyncEnabled", 0); }, true},
  };
  test::runMain([&]() -> awaitable<void> {
    for (const Case& c : cases) {
      c.store(*settings_);
      const auto model = SyncSettingsViewModel::create(collaborators());
      EXPECT_EQ(model->globalSyncEnabled.get(), c.expected) << c.what;
    }
    co_return;
  });
}

TEST_F(SyncSettingsViewModelTest, SwitchingStoresTheBooleanAndRefreshesAfterTheAgentOperation) {
  test::runMain([&]() -> awaitable<void> {
    for (const bool enabled : {false, true}) {
      auto model = SyncSettingsViewModel::create(collaborators());
      const auto refreshes = countRefreshes(*model);
      auto task = model->setGlobalSyncEnabled(enabled);
      EXPECT_EQ(model->globalSyncEnabled.get(), enabled);
      EXPECT_EQ(settings_->get<bool>("globalSyncEnabled"), enabled);
      EXPECT_EQ(*refreshes, 0) << "the refresh follows the agent operation, in a task of its own";
      // The task holds the model: dropping the pane's handle must not end it early.
      model.reset();
      co_await task.value();
      EXPECT_EQ(*refreshes, 1) << enabled;
    }
  });
}

TEST_F(SyncSettingsViewModelTest, PollsEveryTwoSecondsOnTheClockAndAStartReplacesTheRunningPoll) {
  test::runMain([&]() -> awaitable<void> {
    const auto model = SyncSettingsViewModel::create(collaborators());
    const auto refreshes = countRefreshes(*model);
    model->startStatusPolling();
    co_await clock_->advance(0s);
    EXPECT_EQ(*refreshes, 1) << "the first refresh comes at once";
    EXPECT_EQ(clock_->pendingSleeps(), 1u);

    co_await clock_->advance(1999ms);
    EXPECT_EQ(*refreshes, 1);
    co_await clock_->advance(1ms);
    EXPECT_EQ(*refreshes, 2);

    const auto first = *model->statusPollTask();
    model->startStatusPolling();
    co_await clock_->advance(0s);
    EXPECT_TRUE(first.isFinished()) << "the replaced poll ends at its cancelled sleep";
    EXPECT_EQ(*refreshes, 3);
    EXPECT_EQ(clock_->pendingSleeps(), 1u) << "one poll, never two";
    co_await clock_->advance(6s);
    EXPECT_EQ(*refreshes, 6);
  });
}

TEST_F(SyncSettingsViewModelTest, StoppingEndsThePollAndForgetsIt) {
  test::runMain([&]() -> awaitable<void> {
    const auto model = SyncSettingsViewModel::create(collaborators());
    const auto refreshes = countRefreshes(*model);
    model->startStatusPolling();
    co_await clock_->advance(0s);
    const auto task = *model->statusPollTask();
    model->stopStatusPolling();
    EXPECT_FALSE(model->statusPollTask());
    co_await clock_->advance(10s);
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(clock_->pendingSleeps(), 0u);
    EXPECT_EQ(*refreshes, 1);
  });
}

TEST_F(SyncSettingsViewModelTest, ThePollDoesNotKeepTheModelAliveAndEndsWithIt) {
  test::runMain([&]() -> awaitable<void> {
    auto model = SyncSettingsViewModel::create(collaborators());
    model->startStatusPolling();
    co_await clock_->advance(0s);
    const auto task = *model->statusPollTask();
    const std::weak_ptr<SyncSettingsViewModel> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired());
    co_await clock_->advance(0s);
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(clock_->pendingSleeps(), 0u);
  });
}

TEST_F(SyncSettingsViewModelTest, AStoreChangeRebuildsTheRowsOnALaterTurnAndNotAfterTheModelIsGone) {
  test::runMain([&]() -> awaitable<void> {
    auto model = SyncSettingsViewModel::create(collaborators());
    int rebuilds = 0;
    model->teams.didChange().connect([&rebuilds](const auto&) { ++rebuilds; });
    configManager_->teams = MPDConfigManager::TeamMap{{"t1", TeamEntry{.id = "t1", .name = "Acme"}}};
    EXPECT_EQ(rebuilds, 0) << "told before the change: rebuilding now would show the old store";
    co_await core::yield();
    co_await core::yield();
    EXPECT_EQ(rebuilds, 1);

    configManager_->teams = MPDConfigManager::TeamMap{};
    model.reset();
    co_await core::yield();
    co_await core::yield();
    EXPECT_EQ(rebuilds, 1);
  });
}

}  // namespace
}  // namespace pelk
