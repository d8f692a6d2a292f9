// The menu-bar model's refresh, feed fetches, observers and polling against the fake service on
// 127.0.0.1 over real HTTP, with the clock under the test's hand. No display needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Pelk/MenuBar/MenuBarModelTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;

using MenuBarRefreshTest = MenuBarModelTest;

TEST_F(MenuBarRefreshTest, ReadyPageWithoutOrganisationTakesTheFirstMembershipAndPublishesEverything) {
  signIn();
  auto data = fakes::FakeAPIData::sample();
  data.organizations.push_back({{"org", {{"id", "org-second"}, {"slug", "second"}}}, {"role", "member"}});
  service.setData(data);
  bridge->isWebAppReady = true;

  refresh();

  EXPECT_THAT(model->orgId.get(), Optional(std::string("org-ada")));
  EXPECT_THAT(model->orgSlug.get(), Optional(std::string("ada")));
  EXPECT_EQ(model->currentAccountId.get(), std::nullopt) << "the plain token names no account";
  ASSERT_EQ(model->spaces.get().size(), 1u);
  EXPECT_EQ(model->spaces.get()[0].slug, "engine");
  ASSERT_EQ(model->activeSessions.get().size(), 1u);
  EXPECT_EQ(model->activeSessions.get()[0].id, "session-1");
  EXPECT_THAT(ids(model->notifications), ElementsAre("share-2", "share-1"));
  EXPECT_THAT(ids(model->sharedByYouNotifications), ElementsAre("share-3"));
  EXPECT_EQ(model->unreadCount.get(), 1);
  EXPECT_TRUE(model->hasActiveHumanSessions());

  auto seen = targets();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], "GET /v1/organizations");
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_THAT(std::vector(seen.begin() + 1, seen.end()),
              ElementsAre("GET /v1/organizations/org-ada/collab-sessions?status=in_progress",
                          "GET /v1/organizations/org-ada/share-notifications/unread-count",
                          "GET /v1/organizations/org-ada/share-notifications?limit=10",
                          "GET /v1/organizations/org-ada/share-notifications?limit=10&role=actor",
                          "GET /v1/organizations/org-ada/spaces"));
  EXPECT_THAT(modelLog(), ElementsAre("Fetched 2 for-you notifications, 1 shared-by-you notifications, 1 unread",
                                      "Refresh: 1 in_progress sessions, 1 spaces, 1 unread notifications",
                                      "  Session <private>: spaceId=<private>, humanCount=1"));

  // The organisation stays for the next refresh: no second look at the memberships.
  service.clearRequests();
  refresh();
  EXPECT_THAT(targets(), Not(Contains("GET /v1/organizations")));
  EXPECT_EQ(targets().size(), 5u);
}

// With an account in the token, the refresh connects live updates for the organisation and account.
TEST_F(MenuBarRefreshTest, RefreshConnectsLiveUpdatesForTheTokensAccount) {
  signIn("user-ada");
  bridge->activeOrgId = "org-ada";
  refresh();
  EXPECT_THAT(model->currentAccountId.get(), Optional(std::string("user-ada")));
  EXPECT_TRUE(services.realtime->isConnected.get());
  EXPECT_THAT(logs.messages("RealtimeManager"), Contains("Realtime connected for org=<private>, account=<private>"));

  // A plain token names no account: nothing is connected.
  runMain([this]() -> core::awaitable<void> { co_await services.realtime->disconnect(); });
  signIn();
  refresh();
  EXPECT_EQ(model->currentAccountId.get(), std::nullopt);
  EXPECT_FALSE(services.realtime->isConnected.get());
}

TEST_F(MenuBarRefreshTest, RefreshStopsEarlyWithoutTokenOrKnownOrganisation) {
  // Signed out: nothing asked, nothing published, nothing logged.
  bridge->activeOrgId = "org-ada";
  refresh();
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_EQ(model->orgId.get(), std::nullopt);
  EXPECT_THAT(modelLog(), IsEmpty());

  // Signed in, but the page has neither an organisation nor readiness.
  signIn();
  bridge->activeOrgId = std::nullopt;
  refresh();
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_THAT(modelLog(), ElementsAre("Skipping menu bar refresh until active org is known"));
  EXPECT_EQ(model->orgId.get(), std::nullopt);

  // Signed in with an empty membership list: nothing to show.
  auto data = fakes::FakeAPIData::sample();
  data.organizations = json::array();
  service.setData(data);
  bridge->isWebAppReady = true;
  refresh();
  EXPECT_THAT(targets(), ElementsAre("GET /v1/organizations"));
  EXPECT_EQ(model->orgId.get(), std::nullopt);
}

TEST_F(MenuBarRefreshTest, PageOrganisationIsAdoptedWithItsIdAsSlugWhenItHasNone) {
  signIn();
  bridge->activeOrgId = "org-ada";
  refresh();
  EXPECT_THAT(model->orgSlug.get(), Optional(std::string("org-ada")));
  EXPECT_THAT(targets(), Not(Contains("GET /v1/organizations")));
  EXPECT_EQ(model->spaces.get().size(), 1u);

  // Without the page's organisation, one set by an earlier refresh carries on once the page is
  // ready; before that the refresh waits.
  bridge->activeOrgId = std::nullopt;
  service.clearRequests();
  logs.clear();
  refresh();
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_THAT(modelLog(), ElementsAre("Skipping menu bar refresh until active org is known"));
  bridge->isWebAppReady = true;
  refresh();
  EXPECT_EQ(targets().size(), 5u);
  EXPECT_THAT(model->orgId.get(), Optional(std::string("org-ada")));
}

TEST_F(MenuBarRefreshTest, FailedSpacesOrSessionsEndTheRefreshAndKeepWhatWasShown) {
  signIn();
  bridge->activeOrgId = "org-ada";
  bridge->activeOrgSlug = "ada";
  model->orgId = "org-ada";
  model->orgSlug = "ada";
  const std::vector<CollabSession> oldSessions = {CollabSession{.id = "old-session"}};
  model->activeSessions = oldSessions;

  service.scriptNextReply("GET", "/api/v1/organizations/org-ada/spaces", fakes::ScriptedReply::json(500, "{}"));
  refresh();
  auto log = modelLog();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("Menu bar refresh failed: "); }),
            1);
  EXPECT_THAT(log, Not(Contains(::testing::StartsWith("Refresh: "))));
  EXPECT_THAT(model->spaces.get(), IsEmpty());
  EXPECT_EQ(model->activeSessions.get()[0].id, "old-session");

  // Every sessions request fails: the first refresh's, cancelled when its spaces failed, may still
  // reach the service now and would take a one-shot reply.
  logs.clear();
  service.setReply("GET", "/api/v1/organizations/org-ada/collab-sessions?status=in_progress",
                   fakes::ScriptedReply::json(500, "{}"));
  refresh();
  EXPECT_EQ(model->spaces.get().size(), 1u) << "the new spaces stay";
  EXPECT_EQ(model->activeSessions.get()[0].id, "old-session");
  EXPECT_THAT(modelLog(), Contains(::testing::StartsWith("Menu bar refresh failed: ")));
  EXPECT_THAT(modelLog(), Not(Contains(::testing::StartsWith("Refresh: "))));
}

TEST_F(MenuBarRefreshTest, EachFeedPartFailsAlone) {
  signIn();
  runMain([this]() -> core::awaitable<void> {
    model->orgId = "org-ada";
    const std::string org = "org-ada";
    co_await model->fetchNotifications(org);
  });
  ASSERT_EQ(model->unreadCount.get(), 1);
  logs.clear();

  // The count fails: the lists are replaced, the count stays.
  auto data = fakes::FakeAPIData::sample();
  data.organizationData["org-ada"].notifications.erase(1);
  service.setData(data);
  service.scriptNextReply("GET", "/api/v1/organizations/org-ada/share-notifications/unread-count",
                          fakes::ScriptedReply::json(503, "{}"));
  runMain([this]() -> core::awaitable<void> {
    const std::string org = "org-ada";
    co_await model->fetchNotifications(org);
  });
  EXPECT_THAT(ids(model->notifications), ElementsAre("share-2"));
  EXPECT_EQ(model->unreadCount.get(), 1);
  auto log = modelLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log[0], ::testing::StartsWith("Failed to fetch unread count: "));
  EXPECT_EQ(log[1], "Fetched 1 for-you notifications, 1 shared-by-you notifications, 1 unread");

  // An emoji outside the five fails the whole for-you list; the old one stays.
  logs.clear();
  data.organizationData["org-ada"].notifications[0]["reactions"] =
      json::array({{{"id", "r"}, {"user_id", "u"}, {"emoji", "rocket"}, {"created_at", "c"}}});
  data.organizationData["org-ada"].notifications.push_back(
      json{{"id", "share-9"}, {"title", "T"}, {"created_at", "c"}});
  service.setData(data);
  runMain([this]() -> core::awaitable<void> {
    const std::string org = "org-ada";
    co_await model->fetchNotifications(org);
  });
  EXPECT_THAT(ids(model->notifications), ElementsAre("share-2"));
  EXPECT_THAT(modelLog(), ElementsAre(::testing::StartsWith("Failed to fetch notifications for "),
                                      "Fetched 1 for-you notifications, 1 shared-by-you notifications, 2 unread"));
}

// Ids from the page or the service go into the path as one segment each.
TEST_F(MenuBarRefreshTest, OrganisationIdCannotReshapeTheRequest) {
  signIn();
  const std::vector<std::pair<std::string, std::string>> cases = {{"a/account?x=1#y", "a%2Faccount%3Fx%3D1%23y"},
                                                                   {".", "%2E"}};
  // What a refresh may request, each id kept as one segment.
  std::vector<std::string> allowed;
  for (const auto& [id, segment] : cases) {
    const std::string prefix = "GET /v1/organizations/" + segment + "/";
    for (const char* rest : {"spaces", "collab-sessions?status=in_progress", "share-notifications/unread-count",
                             "share-notifications?limit=10", "share-notifications?limit=10&role=actor"}) {
      allowed.push_back(prefix + rest);
    }
  }
  for (const auto& [id, segment] : cases) {
    SCOPED_TRACE(id);
    service.clearRequests();
    bridge->activeOrgId = id;
    bridge->activeOrgSlug = "slug";
    refresh();
    // The service knows no such organisation: the spaces, awaited first, fail, and the other
    // requests, cancelled with them, may or may not have gone out by then (an earlier case's too,
    // arriving late). Whatever went out kept the id as one segment.
    const std::vector<std::string> seen = targets();
    EXPECT_THAT(seen, ::testing::Contains("GET /v1/organizations/" + segment + "/spaces"));
    for (const auto& target : seen) EXPECT_THAT(allowed, ::testing::Contains(target));
  }
}

// A refresh begun for one organisation publishes nothing once another is shown (or none).
TEST_F(MenuBarRefreshTest, ResultsOfAnEarlierOrganisationAreDropped) {
  signIn();
  for (const bool byOrganisationChange : {false, true}) {
    SCOPED_TRACE(byOrganisationChange ? "organisation change" : "reset");
    runMain([this]() -> core::awaitable<void> {
      model->resetState();
      co_return;
    });
    service.clearRequests();
    logs.clear();
    bridge->activeOrgId = "org-ada";
    bridge->activeOrgSlug = "ada";
    service.scriptNextReply("GET", "/api/v1/organizations/org-ada/spaces", fakes::ScriptedReply::stalled());
    service.scriptNextReply("GET", "/api/v1/organizations/org-ada/share-notifications/unread-count",
                            fakes::ScriptedReply::stalled());
    runMain([this, byOrganisationChange]() -> core::awaitable<void> {
      core::Task<void> refreshing =
          core::spawn(core::mainExecutor(), [this]() -> core::awaitable<void> { co_await model->refresh(); });
      co_await service.waitForStalled(2);
      if (byOrganisationChange) {
        bridge->activeOrgId = "org-other";
        bridge->activeOrgSlug = "other";
        co_await model->handleActiveOrgChanged();  // its own refresh finds nothing for org-other
      } else {
        model->resetState();
      }
      service.releaseStalled();
      co_await refreshing.value();
    });
    EXPECT_THAT(model->spaces.get(), IsEmpty());
    EXPECT_THAT(model->activeSessions.get(), IsEmpty());
    EXPECT_THAT(model->notifications.get(), IsEmpty());
    EXPECT_THAT(model->sharedByYouNotifications.get(), IsEmpty());
    EXPECT_EQ(model->unreadCount.get(), 0);
    EXPECT_THAT(modelLog(), Not(Contains(::testing::StartsWith("Refresh: "))));
    EXPECT_THAT(modelLog(), Not(Contains(::testing::HasSubstr(" 2 for-you"))));
  }
}

// A refresh can meet the page's new organisation before the change is observed (which then finds
// nothing to do): the old organisation's lists go at once, and stay gone when the new one's
// fetches fail.
TEST_F(MenuBarRefreshTest, ARefreshAdoptingAnotherOrganisationShowsNoneOfTheOldOnesLists) {
  signIn();
  bridge->activeOrgId = "org-ada";
  bridge->activeOrgSlug = "ada";
  refresh();
  ASSERT_EQ(model->spaces.get().size(), 1u);
  ASSERT_EQ(model->activeSessions.get().size(), 1u);
  ASSERT_EQ(model->notifications.get().size(), 2u);

  bridge->activeOrgId = "org-unknown";
  bridge->activeOrgSlug = "unknown";
  refresh();
  EXPECT_THAT(model->orgId.get(), Optional(std::string("org-unknown")));
  EXPECT_THAT(model->spaces.get(), IsEmpty());
  EXPECT_THAT(model->activeSessions.get(), IsEmpty());
  EXPECT_THAT(model->notifications.get(), IsEmpty());
  EXPECT_THAT(model->sharedByYouNotifications.get(), IsEmpty());
  EXPECT_EQ(model->unreadCount.get(), 0);
  runMain([this]() -> core::awaitable<void> { co_await model->handleActiveOrgChanged(); });
  EXPECT_THAT(model->spaces.get(), IsEmpty());
}

TEST_F(MenuBarRefreshTest, ActiveOrganisationChanges) {
  signIn();
  model->start();
  waitFor([this] { return model->finishedRefreshes == 1; });  // the start-up refresh: no organisation yet
  // The observer adopts the page's organisation and refreshes for it.
  bridge->activeOrgId = "org-ada";
  bridge->activeOrgSlug = "ada";
  center.post(AppNotificationName::activeOrgChanged);
  waitFor([this] { return model->finishedRefreshes == 2; });
  EXPECT_THAT(model->orgSlug.get(), Optional(std::string("ada")));
  EXPECT_EQ(model->spaces.get().size(), 1u);

  const auto changeOrganisation = [this] {
    const int before = model->refreshes;
    runMain([this]() -> core::awaitable<void> { co_await model->handleActiveOrgChanged(); });
    return model->refreshes - before;
  };

  // The same id and slug: nothing happens.
  service.clearRequests();
  EXPECT_EQ(changeOrganisation(), 0);
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_EQ(model->spaces.get().size(), 1u);

  // A new slug for the same id: reset and refresh.
  bridge->activeOrgSlug = "ada-2";
  std::vector<std::size_t> spaceCounts;
  sigc::connection counting = model->spaces.didChange().connect(
      [&](const std::vector<Space>& spaces) { spaceCounts.push_back(spaces.size()); });
  EXPECT_EQ(changeOrganisation(), 1);
  EXPECT_THAT(spaceCounts, ElementsAre(0u, 1u));
  EXPECT_THAT(model->orgSlug.get(), Optional(std::string("ada-2")));
  counting.disconnect();

  // The page cleared its organisation: everything goes, nothing is fetched.
  service.clearRequests();
  bridge->activeOrgId = std::nullopt;
  bridge->activeOrgSlug = std::nullopt;
  EXPECT_EQ(changeOrganisation(), 0);
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_EQ(model->orgId.get(), std::nullopt);
  EXPECT_THAT(model->spaces.get(), IsEmpty());
  EXPECT_THAT(model->notifications.get(), IsEmpty());
}

TEST_F(MenuBarRefreshTest, ShareAndSessionNotificationsFetchWhatTheyConcern) {
  signIn();
  model->start();
  waitFor([this] { return model->finishedRefreshes == 1; });
  service.clearRequests();

  // No organisation yet: the feed notification does nothing.
  center.post(AppNotificationName::shareNotificationsChanged);
  drainMain();
  EXPECT_THAT(targets(), IsEmpty());

  bridge->activeOrgId = "org-ada";
  center.post(AppNotificationName::sessionStateChanged);
  waitFor([this] { return model->finishedRefreshes == 2; });
  EXPECT_EQ(targets().size(), 5u);

  service.clearRequests();
  center.post(AppNotificationName::shareNotificationsChanged);
  waitFor([this] { return service.requests().size() == 3; });
  drainMain();
  auto seen = targets();
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre("GET /v1/organizations/org-ada/share-notifications/unread-count",
                                "GET /v1/organizations/org-ada/share-notifications?limit=10",
                                "GET /v1/organizations/org-ada/share-notifications?limit=10&role=actor"));
  EXPECT_EQ(model->refreshes, 2);
}

TEST_F(MenuBarRefreshTest, StartUpWaitsUpToFiveSecondsForATokenThenPollsEveryFiveMinutes) {
  model->start();
  drainMain();
  advance(4.9);
  EXPECT_EQ(model->refreshes, 0);
  advance(0.1);
  waitFor([this] { return model->finishedRefreshes == 1; });
  EXPECT_THAT(targets(), IsEmpty()) << "still no token: the refresh does nothing";

  // A token stored later is picked up by the poll, 300 s after creation.
  signIn();
  bridge->activeOrgId = "org-ada";
  advance(294.9);
  EXPECT_EQ(model->refreshes, 1);
  advance(0.1);
  waitFor([this] { return model->finishedRefreshes == 2; });
  EXPECT_EQ(model->spaces.get().size(), 1u);
  advance(300);
  waitFor([this] { return model->finishedRefreshes == 3; });
}

TEST_F(MenuBarRefreshTest, StartUpRefreshesAtOnceWithAStoredToken) {
  signIn();
  bridge->activeOrgId = "org-ada";
  model->start();
  waitFor([this] { return model->finishedRefreshes == 1; });
  EXPECT_EQ(model->spaces.get().size(), 1u);
  EXPECT_EQ(clock->pendingSleeps(), 1u) << "only the poll's";
}

TEST_F(MenuBarRefreshTest, AGoneModelStopsPollingAndObserving) {
  signIn();
  model->start();
  waitFor([this] { return model->finishedRefreshes == 1; });
  const std::weak_ptr<MenuBarViewModel> weak = model;
  model.reset();
  EXPECT_TRUE(iterateMainUntil([&] { return weak.expired(); }));
  service.clearRequests();
  center.post(AppNotificationName::sessionStateChanged);
  advance(600);
  drainMain();
  EXPECT_THAT(targets(), IsEmpty());
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

// Agents and people who left are not live humans; a session needs a space to be listed under one,
// but not to mark the label.
TEST_F(MenuBarRefreshTest, HumanSessionQueries) {
  const auto period = [](const char* name, bool left) {
    return ParticipationPeriod{.displayName = name ? std::optional<std::string>(name) : std::nullopt,
                               .joinedAt = "j",
                               .leftAt = left ? std::optional<std::string>("l") : std::nullopt};
  };
  using Participants = std::map<std::string, std::vector<ParticipationPeriod>>;
  const auto session = [](const char* id, std::optional<std::string> space, std::optional<Participants> people) {
    return CollabSession{
        .id = id, .spaceId = std::move(space), .status = "in_progress", .participants = std::move(people)};
  };
  {
    model->activeSessions = {
        session("no-space", std::nullopt, Participants{{"u1", {period("Ada", false)}}}),
        session("no-people", "s1", std::nullopt),
        session("agents", "s1", Participants{{"agent-1", {period("Bot", false)}}, {"agent_2", {period("Bot", false)}}}),
        session("left", "s1", Participants{{"u2", {period("Bo", false), period("Bo", true)}}, {"u3", {}}}),
    };
    EXPECT_TRUE(model->hasActiveHumanSessions());
    EXPECT_TRUE(model->humanSessions("s1").empty());
    std::vector<CollabSession> withoutSpaceless = model->activeSessions;
    withoutSpaceless.erase(withoutSpaceless.begin());
    model->activeSessions = withoutSpaceless;
    EXPECT_FALSE(model->hasActiveHumanSessions());

    model->activeSessions = {
        session("first", "s1",
                Participants{{"u1", {period("Ada", true), period("Ada", false)}}, {"u2", {period(nullptr, false)}}}),
        session("other-space", "s2", Participants{{"u4", {period("Cy", false)}}}),
        session("second", "s1", Participants{{"u1", {period("Ada", false)}}, {"agent-x", {period("Bot", false)}}}),
    };
    EXPECT_TRUE(model->hasActiveHumanSessions());
    std::vector<std::string> sessionIds;
    for (const auto& found : model->humanSessions("s1")) sessionIds.push_back(found.id);
    EXPECT_THAT(sessionIds, ElementsAre("first", "second"));
    EXPECT_THAT(model->humanParticipantNames("s1"), ElementsAre("Ada", "u2"));
    EXPECT_THAT(model->humanParticipantNames("S1"), IsEmpty());
  }
}

}  // namespace
}  // namespace pelk::test
