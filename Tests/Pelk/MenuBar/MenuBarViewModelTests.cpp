/*
 * Tests how the menu-bar model reacts to backend-configuration changes posted on a notification
 * centre, and that its observers stop once the model is gone. A recording subclass replaces
 * refresh with a stub that only records and counts, and writes unread-count changes into the same
 * shared event list as the fixture's other entries. Tests can then compare the order of the
 * model's reset, the authentication manager's log lines and the refresh. The fixture builds and
 * starts the model, waits out its start-up refresh, then clears the counter and events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Tests/Pelk/Account/WelcomeViewTest.h"

namespace pelk::test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

// Writes when it starts and when its refresh runs into the fixture's event list, beside the
// authentication manager's own steps.
class RecordingMenuBarViewModel : public MenuBarViewModel {
 public:
  // The event list is shared with the fixture through the pointer, so entries written here and by
  // the fixture land in one ordered list.
  RecordingMenuBarViewModel(Collaborators collaborators, std::shared_ptr<std::vector<std::string>> events)
      : MenuBarViewModel(std::move(collaborators)), events_(std::move(events)) {
    // A reset that zeroes the count shows up as "unread 0", which the backend-change test uses to
    // locate the reset among the other events.
    unreadCount.didChange().connect(
        [this](const std::int64_t& count) { events_->push_back("unread " + std::to_string(count)); });
  }
  // No fetching happens here, which is why the model is built without an API client or navigation
  // state.
  core::awaitable<void> refresh() override {
    events_->push_back("refresh");
    ++refreshes;
    co_return;
  }
  int refreshes = 0;

 private:
  std::shared_ptr<std::vector<std::string>> events_;
};

class MenuBarViewModelTest : public WelcomeViewTest {
 protected:
  void TearDown() override {
    model.reset();
    WelcomeViewTest::TearDown();
  }

  void makeModel() { makeModel(center); }
  // Starts the model and lets its start-up refresh pass (at once with a stored token, after the
  // 50 checks without one), so the tests see only what their posts start.
  void makeModel(core::NotificationCenter& observed) {
    // Only the collaborators the stubbed refresh and the backend-change observer need are given;
    // the rest stay default.
    model = std::make_shared<RecordingMenuBarViewModel>(MenuBarViewModel::Collaborators{.authManager = auth,
                                                                                        .bridge = bridge,
                                                                                        .realtime = services->realtime,
                                                                                        .clock = clock,
                                                                                        .notifications = &observed},
                                                        events);
    model->start();
    // The clock is advanced only when no token is stored, by the full five seconds the start-up
    // waits for one.
    if (!item(AuthManager::tokenKey)) {
      runMain([this]() -> core::awaitable<void> {
        const core::Duration checks = core::seconds(5);
        co_await clock->advance(checks);
      });
    }
    waitForRefreshes(1);
    // Zeroing the counter and clearing the events means later waits count only refreshes started
    // by the test's own posts.
    model->refreshes = 0;
    events->clear();
  }

  void waitForRefreshes(int count) {
    runMain([this, count]() -> core::awaitable<void> {
      // Using >= rather than == keeps the wait from hanging if a further refresh has already run.
      std::function<bool()> refreshed = [this, count] { return model->refreshes >= count; };
      co_await waitUntil(std::move(refreshed));
    });
  }

  // Returns -1 when the event is missing, so callers must check that index before comparing order.
  std::ptrdiff_t indexOf(const std::string& event) const {
    const auto found = std::find(events->begin(), events->end(), event);
    return found == events->end() ? -1 : found - events->begin();
  }

  // Before the model, which stops observing it when it goes.
  core::NotificationCenter center;
  std::shared_ptr<RecordingMenuBarViewModel> model;
};

TEST_F(MenuBarViewModelTest, BackendChangeResetsThenClearsAndChecksTheSessionThenRefreshes) {
  storeSession();
  makeModel();
  model->orgId = "org-1";
  model->orgSlug = "acme";
  model->currentAccountId = "account-1";
  model->spaces = {Space{.id = "space-1"}};
  model->activeSessions = {CollabSession{.id = "session-1"}};
  model->unreadCount = 4;
  events->clear();

  center.post(AppNotificationName::backendConfigurationChanged);
  EXPECT_THAT(*events, IsEmpty()) << "the observer runs on the main queue, not inside post";
  waitForRefreshes(1);

  // The expected order is reset, then the backend-change log, then the sign-out check, then the
  // refresh.
  const auto reset = indexOf("unread 0");
  const auto changing = indexOf("log: Backend changed to: <private>");
  const auto checked = indexOf("log: No stored token, user is signed out");
  const auto refreshed = indexOf("refresh");
  ASSERT_GE(reset, 0);
  EXPECT_LT(reset, changing);
  EXPECT_LT(changing, checked);
  EXPECT_LT(checked, refreshed);
  // The refresh must be the very last event, so nothing runs after it.
  EXPECT_EQ(refreshed, static_cast<std::ptrdiff_t>(events->size()) - 1);
  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_EQ(item(AuthManager::tokenKey), std::nullopt);
  EXPECT_EQ(model->orgId.get(), std::nullopt);
  EXPECT_EQ(model->orgSlug.get(), std::nullopt);
  EXPECT_EQ(model->currentAccountId.get(), std::nullopt);
  EXPECT_THAT(model->spaces.get(), IsEmpty());
  EXPECT_THAT(model->activeSessions.get(), IsEmpty());
}

TEST_F(MenuBarViewModelTest, EachPostRunsItsOwnChangeAndNoneReachesAGoneModel) {
  makeModel();
  center.post(AppNotificationName::backendConfigurationChanged);
  center.post(AppNotificationName::backendConfigurationChanged);
  waitForRefreshes(2);
  EXPECT_EQ(std::count(events->begin(), events->end(), "log: Backend changed to: <private>"), 2);

  // After the model is released, a post must reach no observer; drainMain runs whatever the post
  // queued.
  model.reset();
  events->clear();
  center.post(AppNotificationName::backendConfigurationChanged);
  drainMain();
  EXPECT_THAT(*events, IsEmpty());
}

// What a user does: seven taps on "Pelk", another backend in the picker; the menu bar's observer
// on the default centre does the rest.
TEST_F(MenuBarViewModelTest, PickingABackendOnTheWelcomeScreenClearsTheStoredSessionAndChecksAgain) {
  storeSession();
  // The default centre is observed because the welcome view posts its backend change there.
  makeModel(core::NotificationCenter::defaultCenter());
  WelcomeView& welcome = showWelcome(core::NotificationCenter::defaultCenter());
  tap(welcome.productNameLabel(), 7);
  ASSERT_TRUE(welcome.pickerGroupBin().get_visible());

  // Index 1 is the entry the test then expects to read back as the "staging" backend target.
  welcome.picker().set_selected(1);
  waitForRefreshes(1);

  EXPECT_THAT(settings()->get<std::string>("backendTarget"), ::testing::Optional(std::string("staging")));
  EXPECT_EQ(item(AuthManager::tokenKey), std::nullopt);
  EXPECT_EQ(item(AuthManager::refreshTokenKey), std::nullopt);
  EXPECT_THAT(authLog(), Contains("Backend changed to: <private>"));
  EXPECT_THAT(authLog(), Contains("No stored token, user is signed out"));
  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_EQ(model->refreshes, 1);
}

}  // namespace
}  // namespace pelk::test
