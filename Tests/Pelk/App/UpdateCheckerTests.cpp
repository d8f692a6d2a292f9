// The update command's view model and view over the updater stand-in, with the fake service as
// the update feed.
#include <giomm/simpleactiongroup.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/App/CheckForUpdatesView.h"
#include "Pelk/App/UpdateCheckerViewModel.h"
#include "Platform/Desktop/Updater.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk {
namespace {

using desktop::Updater;
using fakes::ScriptedReply;
using ::testing::ElementsAre;

// Each test gets a fake service whose GET /feed.json answers with version 2.0.0 unless a test
// scripts otherwise, and shown_ records the latestVersion of every result the updater presents, in
// order, so a test can see when a check has finished.
class UpdateCheckerTest : public test::GtkTest {
 protected:
  // The updater checks the fake feed as version 1.0.0 of Pelk, so the feed's 2.0.0 is what its
  // presenter passes on to shown_.
  std::shared_ptr<Updater> updaterWithFeed() {
    auto updater = Updater::create(feed_.webAppURL() + "/feed.json", "Pelk", "1.0.0");
    updater->setPresenter([this](const Updater::CheckResult& result) { shown_.push_back(result.latestVersion); });
    return updater;
  }
  // Only the next request to the feed stalls, which keeps that check running until releaseStalled;
  // later requests get the default reply set in SetUp.
  void holdNextCheck() { feed_.scriptNextReply("GET", "/feed.json", ScriptedReply::stalled()); }
  // Runs the main loop until the fake service holds one stalled request, so the check has surely
  // started before a test looks at the "check running" state.
  void waitUntilHeld() {
    test::runMain([&]() -> core::awaitable<void> { co_await feed_.waitForStalled(1); });
  }

  fakes::FakeService feed_;
  std::vector<std::string> shown_;

  // The GTK fixture is set up first, then the default feed reply is installed.
  void SetUp() override {
    test::GtkTest::SetUp();
    feed_.setReply("GET", "/feed.json", ScriptedReply::json(200, R"({"version": "2.0.0"})"));
  }
};

TEST_F(UpdateCheckerTest, MirrorsTheUpdatersCurrentValueAtOnceThenEveryChange) {
  struct Case {
    const char* label;
    std::optional<std::string> feed;
    bool initial;
  };
  // An empty feed address disables checking just as no address does; only a real address enables
  // it at once.
  for (const Case& c : {Case{"no feed", std::nullopt, false}, Case{"an empty feed", "", false},
                        Case{"a feed", feed_.webAppURL() + "/feed.json", true}}) {
    auto updater = Updater::create(c.feed, "Pelk", "1.0.0");
    UpdateCheckerViewModel checker(updater);
    EXPECT_EQ(checker.canCheckForUpdates.get(), c.initial) << c.label;
    EXPECT_EQ(&checker.updater(), updater.get());
  }

  auto updater = updaterWithFeed();
  UpdateCheckerViewModel checker(updater);
  std::vector<bool> seen;
  checker.canCheckForUpdates.didChange().connect([&](const bool& value) { seen.push_back(value); });
  holdNextCheck();
  updater->checkForUpdates();
  waitUntilHeld();
  // A view model made while a check runs starts from the updater's value of that moment.
  UpdateCheckerViewModel during(updater);
  EXPECT_FALSE(during.canCheckForUpdates.get());
  feed_.releaseStalled();
  // Two changes are awaited: false when the held check began and true once it ended.
  ASSERT_TRUE(test::iterateMainUntil([&] { return seen.size() == 2; }));
  EXPECT_THAT(seen, ElementsAre(false, true));
  EXPECT_TRUE(during.canCheckForUpdates.get());
  EXPECT_THAT(shown_, ElementsAre("2.0.0"));
}

TEST_F(UpdateCheckerTest, CommandIsTitledWithOneEllipsisAndEnabledExactlyWhileACheckMayStart) {
  // The title must end in one ellipsis character, and the next check rules out three full stops.
  EXPECT_EQ(std::string(CheckForUpdatesView::title), "Check for Updates\xE2\x80\xA6");
  EXPECT_EQ(std::string(CheckForUpdatesView::title).find("..."), std::string::npos);

  auto actions = Gio::SimpleActionGroup::create();
  {
    UpdateCheckerViewModel checker(Updater::create(std::nullopt, "Pelk", "1.0.0"));
    CheckForUpdatesView view(*actions, checker);
    EXPECT_FALSE(actions->get_action_enabled(CheckForUpdatesView::actionName)) << "no feed";
    actions->activate_action(CheckForUpdatesView::actionName);
  }
  // Registration and removal of the action follow the view's lifetime, so the group is empty again
  // after the scope ends.
  EXPECT_FALSE(actions->has_action(CheckForUpdatesView::actionName)) << "the view took its action with it";

  auto updater = updaterWithFeed();
  UpdateCheckerViewModel checker(updater);
  CheckForUpdatesView view(*actions, checker);
  EXPECT_TRUE(actions->get_action_enabled(CheckForUpdatesView::actionName));
  holdNextCheck();
  actions->activate_action(CheckForUpdatesView::actionName);
  waitUntilHeld();
  EXPECT_FALSE(actions->get_action_enabled(CheckForUpdatesView::actionName)) << "while the check runs";
  feed_.releaseStalled();
  ASSERT_TRUE(test::iterateMainUntil([&] { return !shown_.empty(); }));
  EXPECT_TRUE(actions->get_action_enabled(CheckForUpdatesView::actionName));
  // Activating the action once produces exactly one request to the feed.
  EXPECT_EQ(feed_.requests("GET", "/feed.json").size(), 1u) << "one activation, one check";
}

}  // namespace
}  // namespace pelk
