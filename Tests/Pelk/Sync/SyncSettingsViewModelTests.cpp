// The Sync pane's model without a display: the global switch's setting, the status poll on the
// test clock (replaced, stopped, ended with the model), and the rows following the store.
#include "Pelk/Sync/SyncSettingsViewModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Tests/Pelk/Sync/StatusReplyServer.h"
#include "Tests/Pelk/Sync/SyncRowPrinting.h"
#include "Tests/Support/HeldFileWrites.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using core::awaitable;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a store entry keyed by project name. Each project's server is a made-up URL derived from
// its name. If a name repeats in the list, the later pair overwrites the earlier one, because map
// assignment replaces the entry.
TeamEntry team(std::string id, std::string name, bool enabled, std::vector<std::pair<std::string, bool>> projects) {
  TeamEntry entry{.id = std::move(id), .name = std::move(name), .enabled = enabled, .projects = {}};
  for (auto& [project, on] : projects) {
    entry.projects[project] = ProjectEntry{.name = project, .server = "https://git.example/" + project, .enabled = on};
  }
  return entry;
}

// An expected row. State and error default to none, which is how a row looks when the daemon has
// reported nothing for that project.
SyncProjectRow line(std::string id, std::string name, bool enabled, std::optional<std::string> state = std::nullopt,
                    std::optional<std::string> error = std::nullopt) {
  return {.id = std::move(id), .name = std::move(name), .enabled = enabled, .liveState = std::move(state),
          .liveError = std::move(error)};
}

// Reads the whole file as raw bytes, with no newline translation. A file that cannot be opened
// reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every test gets a fresh temporary home, settings store, manual clock and held file writer. The
// members are initialised in declaration order, so `home_` must come before `settings_`, `clock_`
// and `files_` before the managers built from them.
class SyncSettingsViewModelTest : public ::testing::Test {
 protected:
  // Every model built in one test shares the fixture's store, config manager, service manager and
  // clock. Each call makes a new RPC client.
  SyncSettingsViewModel::Collaborators collaborators() {
    return {.settings = settings_,
            .configManager = configManager_,
            .serviceManager = serviceManager_,
            .rpcClient = std::make_shared<MPDRPCClient>(),
            .clock = clock_};
  }

  // Counts refreshes: each one assigns isMPDRunning once.
  static std::shared_ptr<int> countRefreshes(SyncSettingsViewModel& model) {
    // The counter is shared so the handler's copy stays valid after the caller's scope ends. The
    // connection is not kept, so it lasts as long as the signal.
    auto count = std::make_shared<int>(0);
    model.isMPDRunning.didChange().connect([count](const bool&) { ++*count; });
    return count;
  }

  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  // The file's writes wait for the test: run() puts them on disk.
  test::HeldFileWrites files_;
  std::shared_ptr<MPDConfigManager> configManager_ = std::make_shared<MPDConfigManager>(files_.writer());
  std::shared_ptr<MPDServiceManager> serviceManager_ = std::make_shared<MPDServiceManager>(
      MPDServiceManager::Collaborators{.poster = nullptr, .clock = clock_, .helpersFolder = home_.root() / "helpers"});
};

// Only a stored boolean false turns sync off. The text "false" and the number 0 both read as on,
// which shows the model checks the value's type and not just its falsiness.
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
      // A new model is created after each store change, so every case reads the value the model
      // sees at creation. Each case sets or removes the key itself, so leftovers from earlier
      // cases do not matter.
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
      // The switch's value and the stored setting are both updated synchronously, before anything
      // is awaited.
      EXPECT_EQ(model->globalSyncEnabled.get(), enabled);
      EXPECT_EQ(settings_->get<bool>("globalSyncEnabled"), enabled);
      EXPECT_EQ(*refreshes, 0) << "the refresh follows the agent operation, in a task of its own";
      // The task holds the model: dropping the pane's handle must not end it early.
      model.reset();
      // Awaiting the task runs the agent operation and then the single refresh that follows it.
      co_await task.value();
      EXPECT_EQ(*refreshes, 1) << enabled;
    }
  });
}

// Trace: advance(0s) runs the first refresh (1) and leaves one sleep pending. 1999ms is not enough
// for another, and 1ms more gives refresh 2. A restart refreshes at once (3). Then 6s wakes the
// poll at 2s, 4s and 6s, for 6 in total.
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

    // Keeps a copy of the first poll's handle so the test can check that the restart ended it.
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
    // Stopping clears the handle synchronously, without waiting for the clock.
    model->stopStatusPolling();
    EXPECT_FALSE(model->statusPollTask());
    // If the poll were still running, 10s would add five refreshes. The count staying at 1 shows
    // it ended.
    co_await clock_->advance(10s);
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(clock_->pendingSleeps(), 0u);
    EXPECT_EQ(*refreshes, 1);
    // Awaiting the finished poll must not rethrow the cancellation of its sleep.
    bool endedQuietly = true;
    try {
      co_await task.value();
    } catch (const core::CancellationError&) {
      endedQuietly = false;
    }
    EXPECT_TRUE(endedQuietly) << "the cancelled sleep ends the poll, it is no failure";
  });
}

TEST_F(SyncSettingsViewModelTest, ThePollDoesNotKeepTheModelAliveAndEndsWithIt) {
  test::runMain([&]() -> awaitable<void> {
    auto model = SyncSettingsViewModel::create(collaborators());
    model->startStatusPolling();
    co_await clock_->advance(0s);
    const auto task = *model->statusPollTask();
    // The weak pointer expiring right after the reset proves the poll coroutine holds no strong
    // reference to the model.
    const std::weak_ptr<SyncSettingsViewModel> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired());
    // Lets the poll wake once. It finds the model gone and ends without sleeping again.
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
    // The store notifies before its value changes, so the rebuild is deferred. The test allows two
    // yields for it to land.
    EXPECT_EQ(rebuilds, 0) << "told before the change: rebuilding now would show the old store";
    co_await core::yield();
    co_await core::yield();
    EXPECT_EQ(rebuilds, 1);

    configManager_->teams = MPDConfigManager::TeamMap{};
    // The model is dropped while its deferred rebuild is still queued. The count staying at 1
    // shows the queued work does nothing once the model is gone.
    model.reset();
    co_await core::yield();
    co_await core::yield();
    EXPECT_EQ(rebuilds, 1);
  });
}

TEST_F(SyncSettingsViewModelTest, RowsFollowTheStoreInByteOrderKeyedByTeamName) {
  test::runMain([&]() -> awaitable<void> {
    const auto model = SyncSettingsViewModel::create(collaborators());
    EXPECT_THAT(model->teams.get(), IsEmpty());
    // Team "org-1" sorts first both by id and by name. Its projects are listed out of order on
    // purpose.
    configManager_->teams = MPDConfigManager::TeamMap{
        {"org-2", team("org-2", "beta team", true, {})},
        {"org-1", team("org-1", "Acme", false, {{"beta", true}, {"Beta", false}, {"alpha", true}, {"Zed", true}})},
    };
    co_await core::yield();
    co_await core::yield();
    // In byte order, uppercase sorts before lowercase, so "Beta" and "Zed" come before "alpha" and
    // "beta". Row ids join the team's name, not its id, with the project name.
    EXPECT_THAT(model->teams.get(),
                ElementsAre(SyncTeamRow{.id = "org-1",
                                        .name = "Acme",
                                        .enabled = false,
                                        .projects = {line("Acme/Beta", "Beta", false), line("Acme/Zed", "Zed", true),
                                                     line("Acme/alpha", "alpha", true), line("Acme/beta", "beta", true)}},
                            SyncTeamRow{.id = "org-2", .name = "beta team", .enabled = true, .projects = {}}));
  });
}

TEST_F(SyncSettingsViewModelTest, ProjectRowsComeInTheOrderOfTheFile) {
  // "é" as the page may spell it, "e" and a combining accent: by its bytes it would come before
  // "f", composed (U+00E9) it comes after "f" and "z", and before "ö".
  const std::string eclair = "e\xCC\x81" "clair";
  const std::string oel = "\xC3\xB6l";
  test::runMain([&]() -> awaitable<void> {
    const auto model = SyncSettingsViewModel::create(collaborators());
    // The payload uses the same shape as the page's project list: teams, each with an id, a name
    // and projects with a name and remoteUrl.
    nlohmann::json projects = nlohmann::json::array();
    for (const std::string& name : {oel, eclair, std::string("f"), std::string("Zed")}) {
      projects.push_back({{"name", name}, {"remoteUrl", "https://git.example/" + name}});
    }
    configManager_->syncAllProjects({{"teams", {{{"id", "org-1"}, {"name", "Acme"}, {"projects", projects}}}}});
    co_await core::yield();
    co_await core::yield();
    // Writes the held config file to disk so its order can be read back.
    files_.run();

    std::vector<std::string> shown;
    for (const auto& row : model->teams.get().at(0).projects) shown.push_back(row.name);
    std::vector<std::string> written;
    const std::string file = readFile(MPDConfigManager::configFile());
    // Collects every quoted value after a two-space-indented `name = "`. The prefix is 10
    // characters long (two spaces, then `name = "`), so the value starts at at + 10 and ends at
    // the next quote.
    for (std::size_t at = file.find("  name = \""); at != std::string::npos; at = file.find("  name = \"", at + 1)) {
      const std::size_t start = at + 10;
      written.push_back(file.substr(start, file.find('"', start) - start));
    }
    // The file's order is not the bytes' order. The rows shown must follow the file exactly.
    EXPECT_THAT(written, ElementsAre("Zed", "f", eclair, oel));
    EXPECT_EQ(shown, written);
  });
}

// The daemon's status as the poll sees it, step by step: a stand-in status socket in the test's
// home and the test process's own id in the daemon's pid file.
TEST_F(SyncSettingsViewModelTest, RefreshKeepsLiveStatesAcrossAFailedQueryAndClearsThemWhenTheDaemonStops) {
  // The socket and the pid file live in this folder, so it must exist before the server binds.
  const auto pelk = MPDConfigManager::folder();
  std::filesystem::create_directories(pelk);
  // Writing the pid marks the daemon as running. Removing the file marks it as stopped.
  const auto daemonRuns = [&](bool runs) {
    if (runs) {
      std::ofstream(pelk / ".mpd.pid") << ::getpid();
    } else {
      std::filesystem::remove(pelk / ".mpd.pid");
    }
  };
  test::StatusReplyServer server(pelk / ".mpd.sock");
  // Acme/api appears twice, and the later record wins. Web's empty error counts as no error. The
  // docs record's key is "org-1/docs", so it matches no row: live states are matched by key, not
  // by teamName and project, which is why docs stays without a state.
  const std::string reply =
      R"({"jsonrpc":"2.0","id":1,"result":{"uptime":5,"projects":[)"
      R"({"key":"Acme/api","teamName":"Acme","project":"api","state":"cloning"},)"
      R"({"key":"Acme/api","teamName":"Acme","project":"api","state":"running","error":"disk nearly full"},)"
      R"({"key":"Acme/web","teamName":"Acme","project":"web","state":"error","error":""},)"
      R"({"key":"org-1/docs","teamName":"Acme","project":"docs","state":"running"}]}})"
      "\n";
  const std::vector<SyncProjectRow> live = {line("Acme/api", "api", true, "running", "disk nearly full"),
                                            line("Acme/docs", "docs", true),
                                            line("Acme/web", "web", true, "error")};
  const std::vector<SyncProjectRow> none = {line("Acme/api", "api", true), line("Acme/docs", "docs", true),
                                            line("Acme/web", "web", true)};
  const std::optional<std::string> failed = std::string("Could not query MPD status");

  struct Step {
    const char* what;
    bool runs;
    std::string reply;
    bool expectRunning;
    std::vector<SyncProjectRow> expectRows;
    std::optional<std::string> expectError;
  };
  // Across the steps, a failed query keeps the last states and sets the error. A stopped daemon
  // clears the states but keeps the error. Only a successful reply clears the error.
  const Step steps[] = {
      {"no daemon", false, reply, false, none, std::nullopt},
      {"a later record of one key wins; an empty error is none", true, reply, true, live, std::nullopt},
      {"an error reply keeps the states", true, R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"busy"}})" "\n",
       true, live, failed},
      {"a stopped daemon clears the states, not the error", false, reply, false, none, failed},
      {"the next answer clears the error", true, reply, true, live, std::nullopt},
  };
  test::runMain([&]() -> awaitable<void> {
    configManager_->teams = MPDConfigManager::TeamMap{
        {"org-1", team("org-1", "Acme", true, {{"api", true}, {"web", true}, {"docs", true}})}};
    const auto model = SyncSettingsViewModel::create(collaborators());
    for (const Step& step : steps) {
      daemonRuns(step.runs);
      server.setReply(step.reply);
      // Each refresh is awaited directly, so no poll or clock is involved.
      co_await model->refreshStatus();
      EXPECT_EQ(model->isMPDRunning.get(), step.expectRunning) << step.what;
      EXPECT_THAT(model->teams.get(), ElementsAre(::testing::Field(&SyncTeamRow::projects, step.expectRows)))
          << step.what;
      EXPECT_EQ(model->rpcError.get(), step.expectError) << step.what;
    }
  });
  // Checked after the loop ends: every request the server received asked for "mpd.status",
  // including the failed one.
  for (const std::string& request : server.requests()) {
    EXPECT_EQ(nlohmann::json::parse(request).value("method", ""), "mpd.status") << request;
  }
}

TEST_F(SyncSettingsViewModelTest, TheTeamSwitchChangesTheStoreAndWritesTheFileEvenForAnUnknownTeam) {
  test::runMain([&]() -> awaitable<void> {
    const auto model = SyncSettingsViewModel::create(collaborators());
    configManager_->teams = MPDConfigManager::TeamMap{{"org-1", team("org-1", "Acme", true, {{"api", true}})}};
    // The store changes synchronously. The file write waits for run().
    model->setTeamEnabled("org-1", false);
    files_.run();
    EXPECT_FALSE(configManager_->teams.get().at("org-1").enabled);
    // The file written to disk parses back to exactly the store's contents.
    EXPECT_EQ(configManager_->parseConfig(readFile(MPDConfigManager::configFile())), configManager_->teams.get());

    // The file is removed so the next run() must write it again.
    std::filesystem::remove(MPDConfigManager::configFile());
    model->setTeamEnabled("org-9", true);
    files_.run();
    // The store is left as it was, but the file is still rewritten, as the exists check below
    // shows.
    EXPECT_EQ(configManager_->teams.get().size(), 1u) << "no team is made for an unknown id";
    EXPECT_TRUE(std::filesystem::exists(MPDConfigManager::configFile()));

    model->setProjectEnabled("org-1", "api", false);
    files_.run();
    EXPECT_FALSE(configManager_->teams.get().at("org-1").projects.at("api").enabled);
    EXPECT_FALSE(MPDConfigManager::parseConfig(readFile(MPDConfigManager::configFile())).at("org-1").projects.at("api").enabled);
    co_return;
  });
}

}  // namespace
}  // namespace pelk
