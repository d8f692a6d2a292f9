// The bridge's outgoing side and the page's reports, over a recording web view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using core::awaitable;
using nlohmann::json;
using test::RecordingWebView;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The page sits on the origin that SetUp configures: the "local" backend on port 4321. The bridge
// only writes to a view whose URL has this scheme, host and port, and the token cookie takes its
// domain from this host.
constexpr const char* webAppPage = "http://127.0.0.1:4321/welcome";

// Runs `body` on the main actor (published fields and the bridge belong to it).
template <class F>
void onMain(F body) {
  // The body is captured by reference. runMain returns only once the coroutine has finished, so
  // the body's effects can be checked on the next line. The coroutine never awaits, so jobs that
  // the body queues are not waited for here.
  test::runMain([&]() -> awaitable<void> {
    body();
    co_return;
  });
}

// Lets the jobs already queued on the main actor (and those they queue) run.
awaitable<void> settle() {
  // Five yields is a fixed depth. Tests that check an effect taking place on a later turn, such as
  // the flag reset after a change of view, depend on that effect being fewer than five hops away.
  for (int i = 0; i < 5; ++i) co_await core::yield();
}

// Members are built in declaration order, so home_ exists before services_ reads its settings
// file. Each test gets its own settings, keychain and bridge.
class BridgeManagerTest : public ::testing::Test {
 protected:
  // Matches TestServices::useLocalBackend(4321): the configuration then points at the same origin
  // as webAppPage. The keychain is loaded before the token is saved, as at start-up.
  void SetUp() override {
    settings()->set("backendTarget", "local");
    settings()->set("devServerPort", 4321);
    services_.loadKeychain();
    // "token-1" is the stored token that the bridge hands over again once the page reports that it
    // is ready.
    ASSERT_TRUE(keychain().save(AuthManager::tokenKey, "token-1"));
    // Made on the main actor, as TestServices requires for the bridge.
    onMain([&] { bridge_ = services_.makeBridge(); });
  }

  const std::shared_ptr<core::SettingsStore>& settings() const { return services_.settings; }
  KeychainService& keychain() const { return *services_.keychain; }

  // The bridge's log lines, with private values shown as "<private>". Assertions compare whole
  // lines, so a change of wording breaks them.
  std::vector<std::string> bridgeLog() const { return logs_.messages("BridgeManager"); }

  // Counts posts of an app notification while the test runs.
  struct PostCounter {
    // The callback holds `this`. count is declared before observer, so it is already 0 when the
    // observer is registered and can first fire.
    explicit PostCounter(std::string_view name)
        : observer(core::NotificationCenter::defaultCenter().addObserver(std::string(name), [this] { ++count; })) {}
    int count = 0;
    core::NotificationCenter::Observer observer;
  };

  test::TemporaryHome home_;
  test::LogCapture logs_;
  test::TestServices services_{home_};
  std::shared_ptr<BridgeManager> bridge_;
};

// Trace: two messages are queued with no view, then two more are queued while the view is attached
// but the bridge is not ready, making 4. Ready flushes those 4 in order and then sends the stored
// token, making 5 scripts.
TEST_F(BridgeManagerTest, QueuesUntilTheBridgeIsReadyThenFlushesInOrderAndHandsTheTokenOverAgain) {
  auto view = std::make_shared<RecordingWebView>(webAppPage);
  test::runMain([&]() -> awaitable<void> {
    bridge_->send("navigate", json{{"path", "/s/1"}});
    bridge_->sendAuthToken("token-0");  // a token handed over while no page is there
    EXPECT_FALSE(bridge_->isBridgeReady.get());
    EXPECT_FALSE(bridge_->isWebAppReady.get());

    bridge_->setWebView(view);
    co_await settle();
    // Attached but not ready: queued, and the flags stay as they are.
    bridge_->isWebAppReady = true;
    bridge_->send("themeChanged", json{{"isDark", true}});
    bridge_->send("reloadSidebar");
    EXPECT_TRUE(bridge_->isWebAppReady.get());
    // Setting isWebAppReady by hand does not make the bridge send: only the bridge's own readiness
    // does.
    EXPECT_EQ(bridge_->pendingMessages().size(), 4u);
    EXPECT_THAT(view->scripts, IsEmpty());

    // The queue is empty as soon as this call returns. The handover of the keychain's token is
    // only checked after settling.
    bridge_->handleBridgeReady();
    EXPECT_TRUE(bridge_->isBridgeReady.get());
    EXPECT_THAT(bridge_->pendingMessages(), IsEmpty());
    co_await settle();
  });

  EXPECT_THAT(view->types(), ElementsAre("navigate", "authToken", "themeChanged", "reloadSidebar", "authToken"));
  const auto messages = view->messages();
  // Every message is an object with "type", plus "payload" when one is given.
  EXPECT_EQ(messages[0], (json{{"type", "navigate"}, {"payload", {{"path", "/s/1"}}}}));
  EXPECT_EQ(messages[1], (json{{"type", "authToken"}, {"payload", {{"token", "token-0"}}}}));
  EXPECT_EQ(messages[4], (json{{"type", "authToken"}, {"payload", {{"token", "token-1"}}}}));
  // Compact, and without "payload" when there is none.
  EXPECT_EQ(view->scripts[3], R"(window.__PELK_BRIDGE__?.receiveFromNative({"type":"reloadSidebar"}))");
  EXPECT_THAT(bridgeLog(), ::testing::Contains("Bridge ready, flushing 4 pending messages"));

  // The token cookie goes only to an attached view: the fresh token's, not the queued one's.
  ASSERT_EQ(view->cookies.size(), 1u);
  EXPECT_EQ(view->cookies[0].name, "__pelk_token");
  EXPECT_EQ(view->cookies[0].value, "token-1");
  EXPECT_EQ(view->cookies[0].domain, "127.0.0.1");
  EXPECT_EQ(view->cookies[0].path, "/");
}

// With no token stored, readiness hands over nothing, so the view stays without scripts.
TEST_F(BridgeManagerTest, SendsAtOnceWhenReadyAndGivesNoTokenWhenNoneIsStored) {
  ASSERT_TRUE(keychain().remove(AuthManager::tokenKey));
  auto view = std::make_shared<RecordingWebView>(webAppPage);
  test::runMain([&]() -> awaitable<void> {
    bridge_->setWebView(view);
    co_await settle();
    bridge_->handleBridgeReady();
    co_await settle();
    EXPECT_THAT(view->scripts, IsEmpty());
    // Once ready and attached, sending is immediate: the type is recorded before any settling.
    bridge_->send("openFile", json{{"path", "notes/a.md"}});
    EXPECT_EQ(view->types(), std::vector<std::string>{"openFile"});
    // The token passed in is both sent and set as the cookie, which is why the single cookie holds
    // "token-9" and not a stored value.
    bridge_->sendAuthToken("token-9");
    co_await settle();
  });
  EXPECT_THAT(view->types(), ElementsAre("openFile", "authToken"));
  ASSERT_EQ(view->cookies.size(), 1u);
  EXPECT_EQ(view->cookies[0].value, "token-9");
}

// Sending with no view clears both flags, even when they were set by hand, and the message waits
// in the queue.
TEST_F(BridgeManagerTest, SendingWithoutAViewResetsBothFlags) {
  onMain([&] {
    bridge_->isBridgeReady = true;
    bridge_->isWebAppReady = true;
    bridge_->send("navigate", json{{"path", "/"}});
    EXPECT_FALSE(bridge_->isBridgeReady.get());
    EXPECT_FALSE(bridge_->isWebAppReady.get());
    EXPECT_EQ(bridge_->pendingMessages().size(), 1u);
  });
  EXPECT_THAT(bridgeLog(), ElementsAre("No web view attached, queuing message: <private>"));
}

// The queue survives every change of view. Only the readiness flags are reset.
TEST_F(BridgeManagerTest, AChangeOfWebViewResetsTheFlagsOnALaterTurnAndKeepsTheQueue) {
  auto first = std::make_shared<RecordingWebView>(webAppPage);
  auto second = std::make_shared<RecordingWebView>(webAppPage);
  test::runMain([&]() -> awaitable<void> {
    const auto makeReady = [&] {
      bridge_->isBridgeReady = true;
      bridge_->isWebAppReady = true;
    };
    bridge_->setWebView(first);
    co_await settle();
    makeReady();
    bridge_->setWebView(first);  // the same view again: nothing happens
    co_await settle();
    EXPECT_TRUE(bridge_->isBridgeReady.get());
    EXPECT_TRUE(bridge_->isWebAppReady.get());

    bridge_->setWebView(second);
    EXPECT_TRUE(bridge_->isBridgeReady.get()) << "the reset waits for a later turn";
    co_await settle();
    EXPECT_FALSE(bridge_->isBridgeReady.get());
    EXPECT_FALSE(bridge_->isWebAppReady.get());

    // Queued because the flags were reset by the change to `second`. makeReady afterwards does not
    // send it, since sending happens only at send or flush time.
    bridge_->send("navigate", json{{"path", "/x"}});
    makeReady();
    bridge_->setWebView(nullptr);  // detaching is a change too
    co_await settle();
    EXPECT_FALSE(bridge_->isBridgeReady.get());
    EXPECT_FALSE(bridge_->isWebAppReady.get());
    EXPECT_EQ(bridge_->pendingMessages().size(), 1u);
    EXPECT_EQ(bridge_->webView(), nullptr);
  });
}

// The bridge does not keep the view alive. Once the test drops its only reference, webView() is
// null and send queues as it does with no view.
TEST_F(BridgeManagerTest, AViewThatIsGoneCountsAsNoView) {
  onMain([&] {
    auto view = std::make_shared<RecordingWebView>(webAppPage);
    bridge_->setWebView(view);
    view.reset();
    EXPECT_EQ(bridge_->webView(), nullptr);
    bridge_->send("navigate", json{{"path", "/"}});
    EXPECT_EQ(bridge_->pendingMessages().size(), 1u);
  });
}

// The flag is set directly and the queue flushed by hand, rather than through handleBridgeReady,
// so that no token handover adds a script to check against.
TEST_F(BridgeManagerTest, DropsAMessageThatCannotBeWrittenAndLogsAFailedEvaluation) {
  auto view = std::make_shared<RecordingWebView>(webAppPage);
  test::runMain([&]() -> awaitable<void> {
    bridge_->setWebView(view);
    co_await settle();
    bridge_->send("openFile", json{{"path", "\xff\xfe"}});  // queued as it is
    bridge_->isBridgeReady = true;
    // The message with invalid UTF-8 cannot be serialized. The flush drops it and logs it instead
    // of keeping it queued.
    bridge_->flushPendingMessages();
    EXPECT_THAT(bridge_->pendingMessages(), IsEmpty());
    EXPECT_THAT(view->scripts, IsEmpty());

    // The view records the script and then reports this error, so "navigate" shows in types while
    // the bridge logs the failed evaluation.
    view->evaluationError = "ReferenceError: boom";
    bridge_->send("navigate", json{{"path", "/"}});
    co_await settle();
  });
  EXPECT_EQ(view->types(), std::vector<std::string>{"navigate"});
  EXPECT_THAT(bridgeLog(), ElementsAre("Bridge not ready, queuing message: <private>",
                                       "Failed to serialize bridge message: <private>",
                                       "Bridge send failed (<private>): <private>"));
}

// The origin check compares scheme, host and port. A different port, https, about:blank and an
// empty URL each count as another origin, so all five tokens are queued.
TEST_F(BridgeManagerTest, KeepsMessagesFromAPageOfAnotherOriginUntilTheWebApplicationIsBack) {
  auto view = std::make_shared<RecordingWebView>(webAppPage);
  test::runMain([&]() -> awaitable<void> {
    bridge_->setWebView(view);
    co_await settle();
    bridge_->handleBridgeReady();
    co_await settle();
    // Cleared so that only the scripts after the ready handover of "token-1" are counted.
    view->scripts.clear();

    for (const char* elsewhere : {"https://evil.example/", "http://127.0.0.1:4322/welcome", "https://127.0.0.1:4321/",
                                  "about:blank", ""}) {
      view->url = elsewhere;
      bridge_->sendAuthToken("token-2");
    }
    EXPECT_THAT(view->scripts, IsEmpty());
    EXPECT_EQ(bridge_->pendingMessages().size(), 5u);

    // Same origin with a different path and query. The send goes out at once, and does not carry
    // the five queued tokens along with it.
    view->url = "http://127.0.0.1:4321/w/space?x=1";
    bridge_->send("navigate", json{{"path", "/"}});
    EXPECT_EQ(view->types(), std::vector<std::string>{"navigate"});
  });
}

TEST_F(BridgeManagerTest, DiscardingDropsWhatWasQueuedForTheOldSession) {
  auto view = std::make_shared<RecordingWebView>(webAppPage);
  test::runMain([&]() -> awaitable<void> {
    bridge_->sendAuthToken("old-token");
    bridge_->send("navigate", json{{"path", "/old-org"}});
    // Sign-out: the keychain is emptied and the queue discarded.
    EXPECT_TRUE(keychain().remove(AuthManager::tokenKey));
    bridge_->discardPendingMessages();
    EXPECT_THAT(bridge_->pendingMessages(), IsEmpty());

    bridge_->setWebView(view);
    co_await settle();
    bridge_->handleBridgeReady();
    co_await settle();
  });
  // Nothing reaches the page: the queue was discarded, and readiness found no stored token to hand
  // over or set as a cookie.
  EXPECT_THAT(view->scripts, IsEmpty());
  EXPECT_THAT(view->cookies, IsEmpty());
}

// A static helper that uses no bridge state. Object keys come out sorted, so "payload" precedes
// "type". A missing payload leaves the key out, and a payload that cannot be serialized gives no
// script.
TEST_F(BridgeManagerTest, TheScriptFormForDirectEvaluation) {
  EXPECT_EQ(BridgeManager::script("nativeDragStateChanged", json{{"isDragging", false}}),
            R"(window.__PELK_BRIDGE__?.receiveFromNative({"payload":{"isDragging":false},"type":"nativeDragStateChanged"}))");
  EXPECT_EQ(BridgeManager::script("ping", std::nullopt), R"(window.__PELK_BRIDGE__?.receiveFromNative({"type":"ping"}))");
  EXPECT_EQ(BridgeManager::script("filesDropped", json{{"files", {"\xff"}}}), std::nullopt);
  // Building the script queues nothing and needs no view.
  EXPECT_THAT(bridge_->pendingMessages(), IsEmpty());
}

// An announcement, a persisted change and a log line happen only when the id or the slug differs
// from the current pair. Four changes give four posts and four log lines.
TEST_F(BridgeManagerTest, ActiveOrganisationIsPersistedAndAnnouncedOnlyWhenItChanges) {
  PostCounter posts(AppNotificationName::activeOrgChanged);
  onMain([&] {
    EXPECT_EQ(bridge_->activeOrgId.get(), std::nullopt);
    bridge_->setActiveOrg(json{{"orgId", "o1"}, {"orgSlug", "acme"}});
    EXPECT_EQ(posts.count, 1);
    EXPECT_EQ(bridge_->activeOrgId.get(), "o1");
    EXPECT_EQ(bridge_->activeOrgSlug.get(), "acme");
    EXPECT_EQ(settings()->get<std::string>("activeOrgId"), "o1");
    EXPECT_EQ(settings()->get<std::string>("activeOrgSlug"), "acme");

    bridge_->setActiveOrg(json{{"orgId", "o1"}, {"orgSlug", "acme"}});  // the same: no announcement
    EXPECT_EQ(posts.count, 1);
    bridge_->setActiveOrg(json{{"orgId", "o1"}, {"orgSlug", "acme-2"}});  // only the slug differs
    EXPECT_EQ(posts.count, 2);

    // An orgId that is not text counts as none. The id changed from "o1" to none, so this is
    // announced, and its setting is removed while the slug is kept.
    bridge_->setActiveOrg(json{{"orgId", 7}, {"orgSlug", "acme-2"}});  // not text: none
    EXPECT_EQ(posts.count, 3);
    EXPECT_EQ(bridge_->activeOrgId.get(), std::nullopt);
    EXPECT_FALSE(settings()->contains("activeOrgId"));
    EXPECT_EQ(settings()->get<std::string>("activeOrgSlug"), "acme-2");
  });

  // A new process starts from what was persisted.
  onMain([&] {
    // A fresh bridge reads the persisted pair: no id, slug "acme-2".
    auto next = services_.makeBridge();
    EXPECT_EQ(next->activeOrgId.get(), std::nullopt);
    EXPECT_EQ(next->activeOrgSlug.get(), "acme-2");

    // No payload clears both (sign-out) and announces it.
    bridge_->setActiveOrg(std::nullopt);
    EXPECT_EQ(posts.count, 4);
    EXPECT_EQ(bridge_->activeOrgSlug.get(), std::nullopt);
    EXPECT_FALSE(settings()->contains("activeOrgSlug"));
    // Already cleared, so nothing changes and nothing is posted.
    bridge_->setActiveOrg(std::nullopt);
    EXPECT_EQ(posts.count, 4);
  });
  EXPECT_THAT(bridgeLog(), ElementsAre("Active org changed: id=<private>, slug=<private>",
                                       "Active org changed: id=<private>, slug=<private>",
                                       "Active org changed: id=<private>, slug=<private>",
                                       "Active org changed: id=<private>, slug=<private>"));
}

// Unlike the active organisation, each report is stored and posted even when it repeats: two
// identical reports and one empty report give 3 posts.
TEST_F(BridgeManagerTest, SessionStateIsStoredAndAnnouncedOnEveryReport) {
  PostCounter posts(AppNotificationName::sessionStateChanged);
  onMain([&] {
    const json connected{{"status", "connected"}};
    bridge_->handleSessionStateChanged(connected);
    bridge_->handleSessionStateChanged(connected);
    EXPECT_EQ(bridge_->sessionState.get(), connected);
    bridge_->handleSessionStateChanged(std::nullopt);
    EXPECT_EQ(bridge_->sessionState.get(), std::nullopt);
  });
  EXPECT_EQ(posts.count, 3);
  EXPECT_THAT(bridgeLog(), ElementsAre("sessionStateChanged received: <private>", "sessionStateChanged received: <private>",
                                       "sessionStateChanged received: <private>"));
}

// Only a "documents" array whose elements are all objects replaces the list. Anything else leaves
// the previous two documents in place.
TEST_F(BridgeManagerTest, DocumentsChangeOnlyForAListOfObjects) {
  onMain([&] {
    const json list = json::array({{{"id", "1"}, {"path", "a.md"}}, {{"id", "2"}, {"path", "b/c.md"}}});
    bridge_->handleDocumentsChanged(json{{"documents", list}});
    ASSERT_EQ(bridge_->documents.get().size(), 2u);

    // No payload, an empty object, a string, an array holding a non-object, and the list under
    // another key.
    for (const auto& ignored : {std::optional<json>(), std::optional<json>(json::object()),
                                std::optional<json>(json{{"documents", "a.md"}}),
                                std::optional<json>(json{{"documents", json::array({json::object(), 3})}}),
                                std::optional<json>(json{{"files", list}})}) {
      bridge_->handleDocumentsChanged(ignored);
      EXPECT_EQ(bridge_->documents.get().size(), 2u) << (ignored ? ignored->dump() : "none");
    }

    // An empty array is a valid list and clears the documents.
    bridge_->handleDocumentsChanged(json{{"documents", json::array()}});
    EXPECT_THAT(bridge_->documents.get(), IsEmpty());
  });
}

// Only a payload of none and an explicit false switch are logged here. With the switch on, or its
// setting removed, and with a projectListChanged action, no line is written, so the log holds
// three lines.
TEST_F(BridgeManagerTest, ProjectListsGoToTheDaemonConfigurationAndTheGlobalSwitchGatesTheStart) {
  const json teams{{"teams", json::array({{{"id", "t1"}, {"name", "Team"}, {"projects", json::array()}}})}};
  onMain([&] {
    bridge_->handleSyncAllProjects(std::nullopt);
    bridge_->handleProjectListChanged(std::nullopt);
    settings()->set("globalSyncEnabled", false);
    bridge_->handleSyncAllProjects(teams);
    settings()->set("globalSyncEnabled", true);
    bridge_->handleSyncAllProjects(teams);
    settings()->remove("globalSyncEnabled");
    bridge_->handleSyncAllProjects(teams);
    bridge_->handleProjectListChanged(json{{"action", "created"}});
  });
  EXPECT_THAT(bridgeLog(), ElementsAre("syncAllProjects: nil payload", "projectListChanged: nil payload",
                                       "syncAllProjects: global sync is disabled, not starting MPD"));
}

}  // namespace
}  // namespace pelk
