// The menu-bar model's actions against the fake service on 127.0.0.1: the requests they send,
// the feed fetch that follows each change, and what reaches the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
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
using ::testing::StartsWith;

class MenuBarActionsTest : public MenuBarModelTest {
 protected:
  // The three clears come after attachPage, so the page scripts, service requests and model log
  // start empty and every ElementsAre below sees only what the test's own action produced.
  void SetUp() override {
    MenuBarModelTest::SetUp();
    signIn();
    bridge->activeOrgId = "org-ada";
    bridge->activeOrgSlug = "ada";
    refresh();
    attachPage();
    page->scripts.clear();
    service.clearRequests();
    logs.clear();
  }

  // Looks the id up in the model's current feed each time it is called, so a call after an action
  // reads the refetched item; a missing id throws std::out_of_range, which the failed-unshare
  // check relies on.
  const ShareNotificationItem& forYou(const std::string& id) const {
    for (const auto& item : model->notifications.get()) {
      if (item.id == id) return item;
    }
    throw std::out_of_range(id);
  }

  // Runs one action to its end, then waits for the feed fetch it (or its mark-read task) starts.
  void act(std::function<core::awaitable<void>()> action, std::size_t feedFetches = 1) {
    runMain(std::move(action));
    // The count is cumulative since the last logs.clear(), so a second action in the same test
    // passes 2: the first action's "Fetched " line is still in the log.
    waitFor([this, feedFetches] { return fetchedLines() >= feedFetches; });
    // Runs what is left on the main loop, so page messages and published values are settled before
    // the test asserts.
    drainMain();
  }

  // Counts model-log lines beginning "Fetched "; each completed feed fetch adds one.
  std::size_t fetchedLines() const {
    std::size_t count = 0;
    for (const auto& line : modelLog()) count += line.starts_with("Fetched ") ? 1 : 0;
    return count;
  }

  // The views pass the open-window action; the stand-in presenter never calls it.
  static inline const MenuBarViewModel::OpenWindowAction noWindowAction{};

  // The JSON message the page is expected to receive for a navigate request to the given path.
  static json navigate(const std::string& path) { return {{"type", "navigate"}, {"payload", {{"path", path}}}}; }

  // Lists every non-GET request as "METHOD target body"; substr(4) drops the first four
  // characters, so "/api/v1/organizations/..." becomes "/v1/organizations/...", and the body
  // follows after a space only when it is non-empty.
  std::vector<std::string> mutations() const {
    std::vector<std::string> result;
    for (const auto& request : service.requests()) {
      if (request.method == "GET") continue;
      result.push_back(request.method + " " + request.target.substr(4) +
                       (request.body.empty() ? "" : " " + request.body));
    }
    return result;
  }
};

TEST_F(MenuBarActionsTest, OpeningAnUnreadItemShowsItThenMarksItReadThenFetchesTheFeed) {
  // Precondition from the sample feed: share-2 is the single unread item.
  ASSERT_EQ(model->unreadCount.get(), 1);
  const ShareNotificationItem item = forYou("share-2");
  act([this, item]() -> core::awaitable<void> { co_await model->openForYouNotification(noWindowAction, item); });

  EXPECT_EQ(windowRequests, 1);
  EXPECT_THAT(pageMessages(), ElementsAre(navigate("/spaces/ada/engine/notes")));
  EXPECT_THAT(mutations(), ElementsAre("PATCH /v1/organizations/org-ada/share-notifications/share-2/read"));
  EXPECT_EQ(model->unreadCount.get(), 0);
  EXPECT_TRUE(forYou("share-2").readAt.has_value());
}

// The first five fields set up the case (bridge session state, shown space slug, the item's
// address, and which item), leaveAnswer is what the leave-call question answers, and the last
// three are the expected outcomes.
struct OpenCase {
  const char* name;
  std::optional<json> sessionState;
  std::optional<std::string> currentSpace;
  std::optional<std::string> resourceUrl;
  bool unread;
  bool leaveAnswer;
  bool asks;
  bool navigates;
  bool marksRead;
};

// gtest prints the parameter by its name alone instead of dumping the struct's bytes.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenNotificationTest : public MenuBarActionsTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenNotificationTest, AsksNavigatesAndMarksReadAsTheCallAndAddressAllow) {
  const OpenCase& c = GetParam();
  bridge->sessionState = c.sessionState;
  navigation->currentSpaceSlug = c.currentSpace;
  leaveCall = c.leaveAnswer;
  // share-2 is the unread item and share-1 the read one; the copy's address is then replaced with
  // the case's.
  ShareNotificationItem item = forYou(c.unread ? "share-2" : "share-1");
  item.resourceUrl = c.resourceUrl;

  runMain([this, item]() -> core::awaitable<void> { co_await model->openForYouNotification(noWindowAction, item); });
  // Only a case that marks the item read starts a feed fetch, so only those cases wait for one.
  if (c.marksRead) waitFor([this] { return fetchedLines() == 1; });
  drainMain();

  // The question, when asked, carries the item's title; otherwise nothing is asked at all.
  EXPECT_EQ(leaveCallQuestions, c.asks ? std::vector<std::string>{item.title} : std::vector<std::string>{});
  if (c.navigates) {
    EXPECT_THAT(pageMessages(), ElementsAre(navigate(*c.resourceUrl)));
  } else {
    EXPECT_THAT(pageMessages(), IsEmpty());
  }
  // Only the count is checked here; the exact read route is checked in the unread-item test above.
  EXPECT_EQ(mutations().size(), c.marksRead ? 1u : 0u);
}

// The session state that counts as being in a call; "connecting" is shown not to count.
const json connected = {{"status", "connected"}};

// Field order is name, sessionState, currentSpace, resourceUrl, unread, leaveAnswer, asks,
// navigates, marksRead. For example, callElsewhereStays is in a call while "other" is shown, opens
// an unread item in engine, and declines: it asks but neither navigates nor marks read. The name
// generator makes each name the test's suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenNotificationTest,
    ::testing::Values(
        OpenCase{"readItem", std::nullopt, std::nullopt, "/spaces/ada/engine", false, false, false, true, false},
        OpenCase{"noAddress", std::nullopt, std::nullopt, std::nullopt, true, false, false, false, true},
        OpenCase{"callInTheSameSpace", connected, "engine", "/spaces/ada/engine/notes", true, false, false, true, true},
        OpenCase{"callElsewhereStays", connected, "other", "/spaces/ada/engine/notes", true, false, true, false, false},
        OpenCase{"callWithNoSpaceShownStays", connected, std::nullopt, "/spaces/ada/engine", true, false, true, false,
                 false},
        OpenCase{"callElsewhereLeaves", connected, "other", "/spaces/ada/engine/notes", false, true, true, true, false},
        OpenCase{"callAndAnAddressOutsideSpaces", connected, "other", "/docs/12", false, false, false, true, false},
        OpenCase{"connectingIsNoCall", json{{"status", "connecting"}}, "other", "/spaces/ada/engine", false, false,
                 false, true, false},
        OpenCase{"otherOrigin", std::nullopt, std::nullopt, "//evil.example/x", true, false, false, false, true},
        OpenCase{"backslashOrigin", std::nullopt, std::nullopt, "/\\evil.example/x", true, false, false, false, true},
        OpenCase{"scheme", std::nullopt, std::nullopt, "https://evil.example/spaces", true, false, false, false, true},
        OpenCase{"script", std::nullopt, std::nullopt, "javascript:alert(1)", true, false, false, false, true},
        OpenCase{"controlCharacter", std::nullopt, std::nullopt, "/spaces/ada\n/engine", true, false, false, false,
                 true},
        OpenCase{"relative", std::nullopt, std::nullopt, "spaces/ada", true, false, false, false, true},
        // An address the page is never sent is no reason to ask about the call.
        OpenCase{"callAndAnotherOriginsSpacesPath", connected, "other", "//spaces/ada/engine", true, false, false, false,
                 true},
        OpenCase{"callAndAControlCharacterInASpacesPath", connected, "other", "/spaces/ada/engine\n", true, true, false,
                 false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A space opens, and an opened item is marked read, in the organisation shown once the window is
// up, as a session is joined: the window's start-up may be what tells the model its organisation,
// and the page may show another by the time the window has come.
TEST_F(MenuBarActionsTest, SpacesOpenAndItemsAreMarkedReadInTheOrganisationShownOnceTheWindowIsUp) {
  // Two orders of events: the organisation first becomes known while the window comes, or a known
  // one changes while it comes.
  struct Case {
    const char* name;
    bool knownBefore;  // false: the model knows no organisation until the window comes
    std::string id;    // what the model knows once the window is up
    std::string slug;
  };
  const std::vector<Case> cases = {
      {"toldWhileTheWindowComes", false, "org-ada", "ada"},
      {"changedWhileTheWindowComes", true, "org-other", "other"},
  };
  const Space engine = model->spaces.get()[0];
  const ShareNotificationItem item = forYou("share-2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the model in the state it has when the action starts: reset, and Ada's organisation
    // only when knownBefore is set.
    const auto before = [&] {
      model->resetState();
      if (!c.knownBefore) return;
      model->orgId = "org-ada";
      model->orgSlug = "ada";
    };
    // Fixture hook run while the window comes up. The expected path and PATCH route use c.slug and
    // c.id from here, not Ada's from before; for example, changedWhileTheWindowComes starts in ada
    // but expects "/spaces/other/engine/workspace" and org-other.
    whileWindowComes = [&] {
      model->resetState();
      model->orgId = c.id;
      model->orgSlug = c.slug;
    };

    before();
    page->scripts.clear();
    runMain([this, engine]() -> core::awaitable<void> { co_await model->openSpace(noWindowAction, engine); });
    drainMain();
    EXPECT_THAT(pageMessages(), ElementsAre(navigate("/spaces/" + c.slug + "/engine/workspace")));

    before();
    service.clearRequests();
    runMain([this, item]() -> core::awaitable<void> { co_await model->openForYouNotification(noWindowAction, item); });
    // Waits for the PATCH itself, not for a feed fetch.
    waitFor([this] { return !mutations().empty(); });
    drainMain();
    EXPECT_THAT(mutations(), ElementsAre("PATCH /v1/organizations/" + c.id + "/share-notifications/share-2/read"));
  }
  // The hook's lambda captures the loop's case by reference, so it is cleared once the loop is
  // over.
  whileWindowComes = nullptr;
}

// Sets the flag only after joinSession has finished, so the test can wait for the whole join. The
// model is held by shared_ptr for as long as the coroutine runs.
core::awaitable<void> joinInto(std::shared_ptr<MenuBarViewModel> model, CollabSession session, bool* joined) {
  core::awaitable<void> joining = model->joinSession({}, std::move(session));
  co_await std::move(joining);
  *joined = true;
}

// A session is joined in the organisation the page shows once the window has come, looked up in
// that organisation's spaces: the page may switch organisation while the window comes up.
TEST_F(MenuBarActionsTest, JoiningUsesTheOrganisationShownOnceTheWindowHasCome) {
  fakes::FakeAPIData data = fakes::FakeAPIData::sample();
  // Gives Bee's organisation a single space, hives, so the session's space (engine) is absent from
  // it.
  data.organizationData["org-bee"].spaces =
      json::array({{{"id", "space-hives"}, {"org_id", "org-bee"}, {"name", "Hives"}, {"slug", "hives"}}});
  service.setData(data);
  // Started, the model follows the page's organisation.
  const int refreshed = model->finishedRefreshes;
  // Once started, the model refreshes on organisation changes; the baseline lets each refresh be
  // counted.
  model->start();
  waitFor([&] { return model->finishedRefreshes == refreshed + 1; });
  const CollabSession session = model->activeSessions.get()[0];  // in Ada's "engine"
  // A name set before the join, so the test can see that the join clears it.
  navigation->currentSpaceName = "Shown Before";

  // The window no longer arrives at once: its arrival is kept in windowArrival as a handle to be
  // resumed.
  windowWaits = true;
  bool joined = false;
  // Spawned rather than run to completion, so the test can change the organisation while the join
  // is parked waiting for the window.
  core::spawn(core::mainExecutor(), [model = model, session, &joined] { return joinInto(model, session, &joined); });
  waitFor([this] { return windowArrival.has_value(); });
  // Meanwhile the page shows Bee's organisation, and the menu bar follows with Bee's spaces.
  bridge->activeOrgId = "org-bee";
  bridge->activeOrgSlug = "bee";
  // Posting the change makes the model refresh a second time, this time with Bee's spaces.
  center.post(AppNotificationName::activeOrgChanged);
  waitFor([&] { return model->finishedRefreshes == refreshed + 2; });
  ASSERT_EQ(model->orgSlug.get(), std::optional<std::string>("bee"));
  ASSERT_EQ(model->spaces.get().size(), 1u);

  // Takes the handle out and leaves windowArrival empty before resuming it with true, meaning the
  // window came.
  std::exchange(windowArrival, std::nullopt)->resume(true);
  waitFor([&] { return joined; });
  drainMain();
  // Bee's spaces do not hold the session's space: no space slug, and no name.
  EXPECT_THAT(pageMessages(), ElementsAre(navigate("/spaces/bee//workspace/session-1?join=true")));
  EXPECT_EQ(navigation->currentSpaceName.get(), std::nullopt);
}

TEST_F(MenuBarActionsTest, NoWindowNoAction) {
  // With no window, each of the four actions asks for a window once and then does nothing else.
  windowComes = false;
  const ShareNotificationItem item = forYou("share-2");
  runMain([this, item]() -> core::awaitable<void> {
    co_await model->openForYouNotification(noWindowAction, item);
    const bool opened = co_await model->openNotification(noWindowAction, item);
    EXPECT_FALSE(opened);
    co_await model->openSpace(noWindowAction, model->spaces.get()[0]);
    co_await model->joinSession(noWindowAction, model->activeSessions.get()[0]);
  });
  drainMain();
  EXPECT_EQ(windowRequests, 4);
  EXPECT_THAT(pageMessages(), IsEmpty());
  EXPECT_THAT(mutations(), IsEmpty());
}

TEST_F(MenuBarActionsTest, SpacesAndSessionsOpenThroughTheNavigation) {
  const Space engine = model->spaces.get()[0];
  // space-gone is not a listed space, so its join path has an empty space slug:
  // "/spaces/ada//workspace/s-9?join=true".
  CollabSession elsewhere{.id = "s-9", .spaceId = "space-gone", .status = "in_progress"};
  runMain([this, engine, elsewhere]() -> core::awaitable<void> {
    co_await model->joinSession(noWindowAction, model->activeSessions.get()[0]);
    co_await model->joinSession(noWindowAction, elsewhere);
    co_await model->openSpace(noWindowAction, engine);
  });
  drainMain();
  EXPECT_THAT(pageMessages(),
              ElementsAre(navigate("/spaces/ada/engine/workspace/session-1?join=true"),
                          navigate("/spaces/ada//workspace/s-9?join=true"), navigate("/spaces/ada/engine/workspace")));

  // In a call in another space, opening a space asks first; staying sends nothing.
  page->scripts.clear();
  // In a call while "other" is shown, opening engine asks with the space's name, and the answer
  // the fixture gives leads to no navigation.
  bridge->sessionState = connected;
  navigation->currentSpaceSlug = "other";
  runMain([this, engine]() -> core::awaitable<void> { co_await model->openSpace(noWindowAction, engine); });
  drainMain();
  EXPECT_THAT(leaveCallQuestions, ElementsAre("Analytical Engine"));
  EXPECT_THAT(pageMessages(), IsEmpty());
}

// The navigation names the space joined only when the menu bar lists it; otherwise it holds no
// name at all, rather than an empty one or the name of the space shown before.
TEST_F(MenuBarActionsTest, JoiningNamesTheSpaceOnlyWhenItIsListed) {
  struct JoinCase {
    const char* name;
    std::optional<std::string> spaceId;
    const char* path;
    // The name the navigation should hold after the join; nullopt means no name at all.
    std::optional<std::string> spaceName;
  };
  const std::vector<JoinCase> cases = {
      {"listed", "space-engines", "/spaces/ada/engine/workspace/s-1?join=true", "Analytical Engine"},
      {"unlisted", "space-gone", "/spaces/ada//workspace/s-1?join=true", std::nullopt},
      {"noSpace", std::nullopt, "/spaces/ada//workspace/s-1?join=true", std::nullopt},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    page->scripts.clear();
    // Filled in beforehand, so the unlisted and noSpace cases show the name is cleared rather than
    // kept.
    navigation->currentSpaceName = "Shown Before";
    const CollabSession session{.id = "s-1", .spaceId = c.spaceId, .status = "in_progress"};
    runMain([this, session]() -> core::awaitable<void> { co_await model->joinSession(noWindowAction, session); });
    drainMain();
    EXPECT_THAT(pageMessages(), ElementsAre(navigate(c.path)));
    EXPECT_EQ(navigation->currentSpaceName.get(), c.spaceName);
  }
}

TEST_F(MenuBarActionsTest, ReactionTogglesByWhetherTheUserHasIt) {
  const ShareNotificationItem item = forYou("share-1");  // thumbs_up by user-ada
  // The current account decides the direction of the toggle: user-ada already has thumbs_up on
  // share-1, so the toggle sends DELETE.
  model->currentAccountId = "user-ada";
  act([this, item]() -> core::awaitable<void> {
    const std::string org = "org-ada";
    co_await model->toggleReaction(org, item, ReactionEmoji::thumbsUp);
  });
  EXPECT_THAT(
      mutations(),
      ElementsAre(R"(DELETE /v1/organizations/org-ada/share-notifications/share-1/reactions {"emoji":"thumbs_up"})"));
  EXPECT_THAT(forYou("share-1").reactionGroups("user-ada"), IsEmpty()) << "the chips follow the fetched feed";

  // Someone else's thumbs up: the user adds theirs.
  service.clearRequests();
  // Charles has no thumbs up on share-1, so the same toggle sends POST.
  model->currentAccountId = "user-charles";
  act(
      [this, item]() -> core::awaitable<void> {
        const std::string org = "org-ada";
        co_await model->toggleReaction(org, item, ReactionEmoji::thumbsUp);
      },
      2);
  EXPECT_THAT(
      mutations(),
      ElementsAre(R"(POST /v1/organizations/org-ada/share-notifications/share-1/reactions {"emoji":"thumbs_up"})"));
  EXPECT_EQ(forYou("share-1").reactionGroups("user-ada").size(), 1u);
  // The POST succeeded: no reaction failure was logged.
  EXPECT_THAT(modelLog(), Not(Contains(StartsWith("Failed to update reaction"))));
}

TEST_F(MenuBarActionsTest, FailedChangesAreLoggedAndTheFeedIsFetchedAnyway) {
  const ShareNotificationItem item = forYou("share-2");
  // The next DELETE of share-2 answers 500, so unshare fails.
  service.scriptNextReply("DELETE", "/api/v1/organizations/org-ada/share-notifications/share-2",
                          fakes::ScriptedReply::json(500, "{}"));
  act([this, item]() -> core::awaitable<void> {
    const std::string org = "org-ada";
    co_await model->unshare(org, item);
  });
  EXPECT_THAT(modelLog(), Contains(StartsWith("Failed to unshare notification: ")));
  // The item is still in the refetched feed; forYou would throw if it were gone.
  EXPECT_NO_THROW(forYou("share-2"));

  // An item id cannot reach another route: it stays one path segment, and one that would climb
  // out of the path is not sent at all.
  const std::vector<std::pair<std::string, std::string>> crafted = {
      {"share-2/read-all?x#", "PATCH /v1/organizations/org-ada/share-notifications/share-2%2Fread-all%3Fx%23/read"},
      {".", "PATCH /v1/organizations/org-ada/share-notifications/%2E/read"},
      {"..", ""}};
  // Each id is percent-encoded as a single segment: "/" becomes %2F, "?" %3F, "#" %23 and a lone
  // "." %2E. ".." sends no request at all, yet a failure is still logged.
  for (const auto& [id, target] : crafted) {
    SCOPED_TRACE(id);
    service.clearRequests();
    logs.clear();
    ShareNotificationItem craftedItem = item;
    craftedItem.id = id;
    act([this, craftedItem]() -> core::awaitable<void> {
      const std::string org = "org-ada";
      co_await model->markRead(org, craftedItem);
    });
    EXPECT_EQ(mutations(), target.empty() ? std::vector<std::string>{} : std::vector<std::string>{target});
    EXPECT_THAT(modelLog(), Contains(StartsWith("Failed to mark notification read: ")));
    // share-2 stays unread whatever happened to the crafted ids.
    EXPECT_EQ(model->unreadCount.get(), 1);
  }

  logs.clear();
  act([this]() -> core::awaitable<void> {
    const std::string org = "org-ada";
    co_await model->markAllRead(org);
  });
  // Contains rather than ElementsAre: requests were last cleared at the start of the final loop
  // case.
  EXPECT_THAT(mutations(), Contains("PATCH /v1/organizations/org-ada/share-notifications/read-all"));
  EXPECT_EQ(model->unreadCount.get(), 0);
}

// The slug is the third non-empty segment when the first is "spaces". Doubled slashes collapse, so
// "//spaces//ada//engine" gives engine; a path with only two segments, or one not under spaces,
// gives nullopt.
TEST(MenuBarViewModelPathsTest, SpaceSlugOfAResourcePath) {
  EXPECT_EQ(MenuBarViewModel::spaceSlug("/spaces/ada/engine/docs/12"), "engine");
  EXPECT_EQ(MenuBarViewModel::spaceSlug("//spaces//ada//engine"), "engine");
  EXPECT_EQ(MenuBarViewModel::spaceSlug("/spaces/ada"), std::nullopt);
  EXPECT_EQ(MenuBarViewModel::spaceSlug("/docs/ada/engine"), std::nullopt);
}

}  // namespace
}  // namespace pelk::test
