// The bridge in the running application, when a page of the web application embeds a frame of
// another site (a video player, a sign-in widget, an advert): the signed-in user's page on the
// "local" backend at the fake service, the framed page on a second fake service (another port:
// another origin), desktop notifications to a notification server on a private bus, the fake
// browser as the user's browser, the real Secret Service, network logging on. Every message the
// frame tries, every way a frame could, changes nothing; the same messages from the page itself
// still do what they do.
#include <gdk/gdk.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/BridgeRelayScripts.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/FakeBrowserEnvironment.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// One message of each type the page may send, but "signOut" (which ends the page), each marked
// with `who` so that an effect tells whose message it was.
json everyMessageFrom(const std::string& who) {
  const json project = {{"name", "project-" + who}, {"remoteUrl", "https://git.example.test/" + who + ".git"}};
  const json listed = {{"name", "listed-" + who}, {"remoteUrl", "https://git.example.test/listed-" + who + ".git"}};
  return json::array({
      {{"type", "bridgeReady"}},
      {{"type", "webAppReady"}},
      {{"type", "setWindowTitle"}, {"payload", {{"title", "Title from " + who}}}},
      {{"type", "openExternal"}, {"payload", {{"url", "https://example.com/" + who}}}},
      {{"type", "copyToClipboard"}, {"payload", {{"text", "copied by " + who}}}},
      {{"type", "showNotification"}, {"payload", {{"id", who}, {"title", "Notice from " + who}, {"body", who}}}},
      {{"type", "requestAuth"}},
      {{"type", "documentListUpdated"},
       {"payload", {{"documents", json::array({{{"id", who}, {"path", who + ".md"}, {"name", who + ".md"}}})}}}},
      {{"type", "layoutModeChanged"}, {"payload", {{"mode", who}}}},
      {{"type", "videoRoomStateChanged"}, {"payload", {{"room", who}}}},
      {{"type", "sessionStateChanged"}, {"payload", {{"status", who}}}},
      {{"type", "activeOrgChanged"}, {"payload", {{"orgId", "org-" + who}, {"orgSlug", who}}}},
      {{"type", "syncStatusChanged"}, {"payload", {{"status", who}}}},
      {{"type", "syncAllProjects"},
       {"payload", {{"teams", json::array({{{"id", "team-" + who}, {"name", who}, {"projects", json::array({project})}}})}}}},
      {{"type", "projectListChanged"},
       {"payload", {{"action", "created"}, {"orgId", "team-" + who}, {"orgName", who}, {"project", listed}}}},
      {{"type", "networkRequestCompleted"},
       {"payload", {{"method", "GET"}, {"url", "/request-of-" + who}, {"statusCode", 200}, {"durationMs", 1}}}},
  });
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text this process has put on the clipboard, or empty.
std::string clipboardText() {
  GdkContentProvider* content = gdk_clipboard_get_content(gdk_display_get_clipboard(gdk_display_get_default()));
  if (!content) return {};
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  std::string text;
  if (gdk_content_provider_get_value(content, &value, nullptr) && g_value_get_string(&value)) {
    text = g_value_get_string(&value);
  }
  g_value_unset(&value);
  return text;
}

long countOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

json evaluate(WebKitWebView* view, const std::string& script) {
  return json::parse(evaluateInPage(view, script), nullptr, false);
}

TEST(BridgeFrameEndToEnd, AnotherSitesFrameChangesNothingThroughTheBridgeAndThePageStillDoesEverything) {
  TemporaryHome home;
  LogCapture logs;
  fakes::PrivateSessionBus bus;
  fakes::FakeNotificationServer notificationServer{{.busAddress = bus.address()}};
  fakes::FakeService service;
  fakes::FakeService otherSite;
  service.setAccessToken("token-1");
  service.setRefreshToken("refresh-1");
  // The web application's first page frames the other site's page.
  const std::string intruder = otherSite.webAppURL() + "/bridge-intruder?event=" + BridgeRelayScripts::eventName;
  gchar* escaped = g_uri_escape_string(intruder.c_str(), nullptr, FALSE);
  const std::string framing = service.webAppURL() + "/bridge-framing?frame=" + escaped;
  g_free(escaped);
  service.setReply("GET", "/welcome", fakes::ScriptedReply::redirect(framing));

  auto settings = std::make_shared<core::SettingsStore>(home.settingsFile());
  settings->set("backendTarget", "local");
  settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
  settings->set("networkLoggingEnabled", true);
  // The project lists still rewrite the daemon's configuration; no daemon is started.
  settings->set("globalSyncEnabled", false);
  const FakeBrowserEnvironment browser(home);
  const auto services = makeTestAppServices(home, settings, [&](AppServices::Platform& platform) {
    platform.notifications = std::make_shared<desktop::DesktopNotifications>(bus.address());
  });
  ASSERT_TRUE(services->keychainService()->save(AuthManager::tokenKey, "token-1"));
  ASSERT_TRUE(services->keychainService()->save(AuthManager::refreshTokenKey, "refresh-1"));
  const fs::path syncConfig = MPDConfigManager::configFile();
  const fs::path networkLog = services->networkLogger()->logFileURL();

  runApp(services, [&](PelkDesktopApp& app) {
    const auto auth = services->authManager();
    const auto bridge = services->bridgeManager();
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] {
      auto* content = dynamic_cast<ContentView*>(app.mainWindow()->get_child());
      auto* page = content ? dynamic_cast<PelkWebView*>(content->webView()) : nullptr;
      view = page ? page->webView() : nullptr;
      return view && evaluate(view, "window.intruderReady") == true;
    })) << "the page and its frame never loaded";
    // The start's session check ends with a refresh. Later ones may also come from the API
    // client (a request that met the old token): the page's are told by the coordinator's line.
    ASSERT_TRUE(iterateMainUntil([&] { return countOf(logs.messages("AuthManager"), "Token refreshed successfully") == 1; }));
    const std::size_t refreshes = service.requests("POST", "/api/v1/device-refresh").size();
    const std::string title = app.mainWindow()->get_title();
    const std::string clipboard = clipboardText();
    const std::string configuration = contentsOf(syncConfig);

    // The frame tries each message every way it can: its own window's handler (there is none), an
    // event into the page's document (not allowed), window messages to the page (not listened to).
    const auto intrude = [&](const json& messages) {
      evaluate(view, "window.intruderReport = null; frames[0].postMessage({intrude: " + messages.dump() + "}, '*'); true");
      json report;
      ASSERT_TRUE(iterateMainUntil([&] {
        report = evaluate(view, "window.intruderReport");
        return report.is_array();
      })) << "the frame never answered";
      json expected = json::array();
      for (const auto& message : messages) {
        expected.push_back(
            {{"type", message["type"]}, {"handler", "TypeError"}, {"event", "SecurityError"}, {"window", "posted"}});
      }
      EXPECT_EQ(report, expected);
      settleMainLoop();
    };
    intrude(everyMessageFrom("frame"));

    EXPECT_EQ(bridge->layoutMode.get(), "default");
    EXPECT_EQ(bridge->syncStatus.get(), "disconnected");
    EXPECT_TRUE(bridge->documents.get().empty());
    EXPECT_EQ(bridge->videoRoomState.get(), std::nullopt);
    EXPECT_EQ(bridge->sessionState.get(), std::nullopt);
    EXPECT_EQ(bridge->activeOrgId.get(), std::nullopt);
    EXPECT_FALSE(bridge->isWebAppReady.get());
    EXPECT_EQ(std::string(app.mainWindow()->get_title()), title);
    EXPECT_EQ(clipboardText(), clipboard);
    // The configuration is written off the main thread: whatever the frame got asked is on disk
    // once the writer has nothing left.
    ASSERT_TRUE(services->fileWriter()->flush(std::chrono::seconds(60)));
    EXPECT_EQ(contentsOf(syncConfig), configuration);
    EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
    EXPECT_THAT(logs.messages("WebViewCoordinator"), Not(Contains("Web requested authentication")));
    // Apart, since a sign-out would also clear what the others changed.
    intrude(json::array({json{{"type", "signOut"}}}));
    EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
    EXPECT_THAT(logs.messages("WebViewCoordinator"), Not(Contains("Web requested sign out")));

    // The page itself, as the web application posts.
    evaluate(view, "for (const message of " + everyMessageFrom("page").dump() +
                       ") window.webkit.messageHandlers.pelkBridge.postMessage(message); true");
    ASSERT_TRUE(iterateMainUntil([&] {
      return !notificationServer.calls().empty() && contentsOf(browser.logPath()).find("open ") != std::string::npos &&
             contentsOf(syncConfig).find("listed-page") != std::string::npos &&
             contentsOf(networkLog).find("/request-of-page") != std::string::npos &&
             service.requests("POST", "/api/v1/device-refresh").size() > refreshes &&
             std::string(app.mainWindow()->get_title()) == "Title from page";
    })) << "the page's messages did not all take effect";
    EXPECT_EQ(bridge->layoutMode.get(), "page");
    EXPECT_EQ(bridge->syncStatus.get(), "page");
    EXPECT_EQ(bridge->documents.get(), (std::vector<json>{{{"id", "page"}, {"path", "page.md"}, {"name", "page.md"}}}));
    EXPECT_EQ(bridge->videoRoomState.get(), std::optional<json>(json{{"room", "page"}}));
    EXPECT_EQ(bridge->sessionState.get(), std::optional<json>(json{{"status", "page"}}));
    EXPECT_EQ(bridge->activeOrgId.get(), "org-page");
    EXPECT_EQ(settings->get<std::string>("activeOrgId"), "org-page");
    EXPECT_TRUE(bridge->isWebAppReady.get());
    EXPECT_EQ(clipboardText(), "copied by page");
    EXPECT_THAT(contentsOf(syncConfig), HasSubstr("project-page"));
    EXPECT_EQ(countOf(logs.messages("WebViewCoordinator"), "Web requested authentication"), 1);

    evaluate(view, "window.webkit.messageHandlers.pelkBridge.postMessage({type: 'signOut'}); true");
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
  });

  // Whatever the frame's messages might still have set going has had its turn by now.
  const auto calls = notificationServer.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Notice from page");
  EXPECT_THAT(contentsOf(browser.logPath()), HasSubstr("open https://example.com/page\n"));
  EXPECT_THAT(contentsOf(browser.logPath()), Not(HasSubstr("/frame")));
  EXPECT_THAT(contentsOf(syncConfig), Not(HasSubstr("frame")));
  EXPECT_THAT(contentsOf(networkLog), Not(HasSubstr("/request-of-frame")));
  EXPECT_EQ(countOf(logs.messages("WebViewCoordinator"), "Web requested authentication"), 1);
  EXPECT_EQ(countOf(logs.messages("WebViewCoordinator"), "Web requested sign out"), 1);
}

}  // namespace
}  // namespace pelk::test
