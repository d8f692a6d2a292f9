// The tray panel as a signed-in user meets it, with the application's real objects: the "local"
// backend on the fake service's port, live updates from the fake channel service the fake service
// publishes its row changes to, desktop notifications to a notification server on a private bus,
// and the tray item registered with the fake StatusNotifierWatcher and read over D-Bus as the
// desktop's panel reads it. Every sleep of the application runs on the manual clock.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/MenuBarExtra.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/MenuBar/ForYouNotificationCard.h"
#include "Pelk/MenuBar/ForYouTabContent.h"
#include "Pelk/MenuBar/MenuBarTab.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/MenuBar/SpaceRow.h"
#include "Pelk/MenuBar/SpacesTabContent.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/StatusNotifierItem.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/FakeStatusNotifierWatcher.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Fakes/WebAppPages.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/Desktop/IconPixmaps.h"
#include "Tests/Support/Desktop/ReceivedByPage.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/SessionBusConnection.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;

constexpr const char* org = "org-ada";
constexpr const char* account = "user-ada";  // the sample data's user, the token's "account_id"

core::awaitable<void> advanceClock(ManualClock* clock, double seconds, bool* done) {
  auto advancing = clock->advance(core::seconds(seconds));
  co_await std::move(advancing);
  *done = true;
}

core::awaitable<void> signInWith(std::shared_ptr<AuthManager> auth, std::string callbackURL, bool* done) {
  auto signingIn = auth->handleCallback(std::move(callbackURL));
  co_await std::move(signingIn);
  *done = true;
}

core::awaitable<void> endLiveUpdates(std::shared_ptr<RealtimeManager> realtime, bool* done) {
  auto ending = realtime->disconnect();
  co_await std::move(ending);
  *done = true;
}

// The close button of a window's title bar, as the user clicks it.
Gtk::Button* closeButtonIn(Gtk::Widget& widget) {
  if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->has_css_class("close")) return button;
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    if (Gtk::Button* found = closeButtonIn(*child)) return found;
  }
  return nullptr;
}

// The web view of the main window's workspace, or null while the window shows none.
WebKitWebView* workspacePage(MainWindow& window) {
  auto* content = dynamic_cast<ContentView*>(window.get_child());
  auto* host = content ? dynamic_cast<PelkWebView*>(content->webView()) : nullptr;
  return host ? host->webView() : nullptr;
}

// The tray item as the desktop's panel sees it, from a bus connection of its own.
class TrayHost {
 public:
  explicit TrayHost(std::string itemName) : itemName_(std::move(itemName)), bus_(newSessionBusConnection()) {
    if (!bus_) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, itemName_.c_str(), "org.kde.StatusNotifierItem", "NewIcon", desktop::StatusNotifierItem::objectPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          ++*static_cast<int*>(data);
        },
        &newIcons_, nullptr);
  }
  ~TrayHost() {
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool connected() const { return bus_ != nullptr; }
  int newIcons() const { return newIcons_; }

  // The images of IconPixmap, each ARGB in network order.
  std::vector<desktop::StatusNotifierItem::Pixmap> pixmaps() {
    std::vector<desktop::StatusNotifierItem::Pixmap> read;
    // Without blocking the main context, which the item needs to answer.
    GVariant* reply = callIteratingMain(bus_, itemName_.c_str(), desktop::StatusNotifierItem::objectPath,
                                        "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    if (!reply) return read;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    read = iconPixmaps(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return read;
  }

  // The top right pixel of the 18-pixel image, inside the dot when there is one, as A, R, G, B.
  std::vector<int> dotPixel() {
    const auto images = pixmaps();
    if (images.empty() || images[0].width != 18 || images[0].argb.size() != 18u * 18u * 4u) return {};
    const std::size_t at = (std::size_t(1) * 18 + 16) * 4;
    const auto& argb = images[0].argb;
    return {argb[at], argb[at + 1], argb[at + 2], argb[at + 3]};
  }

 private:
  std::string itemName_;
  GDBusConnection* bus_;
  guint subscription_ = 0;
  int newIcons_ = 0;
};

class TrayPanelEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = fakes::FakeAPIData::sample();
    // Everything shared with Ada so far is read: the count and the dot come only from what follows.
    for (auto& item : data.organizationData.at(org).notifications) item["read_at"] = "2025-01-15T12:00:00Z";
    service.setData(data);
    service.setAccessTokenForm(fakes::AccessTokenForm::jwt);
    service.setChangeSink(channelServer.changeSink());
    settings->set("backendTarget", "local");
    settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
    services = makeTestAppServices(home, settings, [this](AppServices::Platform& platform) {
      platform.notifications = std::make_shared<desktop::DesktopNotifications>(bus.address());
      platform.realtimeProjects = {.production = {channelServer.httpURL(), "production-anon-key"},
                                   .development = {channelServer.httpURL(), "development-anon-key"}};
    });
    for (const std::string& key : {AuthManager::tokenKey, AuthManager::refreshTokenKey, AuthManager::emailKey,
                            AuthManager::displayNameKey, AuthManager::refreshExpiresAtKey}) {
      services->keychainService()->remove(key);
    }
    ASSERT_TRUE(watcher.start());
  }

  void advance(double seconds) {
    bool done = false;
    ManualClock* manual = clock.get();
    core::spawn(core::mainExecutor(), [manual, seconds, &done] { return advanceClock(manual, seconds, &done); });
    ASSERT_TRUE(iterateMainUntil([&] { return done; }));
  }

  // Ada signs in through the browser's callback while the start-up waits for a token, once the tray
  // host has taken the item (from then on the application outlives its main window); the page
  // named her organisation.
  void signInAsAda(PelkDesktopApp& app) {
    desktop::StatusNotifierItem* item = app.menuBarExtra()->item();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(iterateMainUntil([&] { return item->isRegistered(); })) << "the tray item never registered";
    const auto auth = services->authManager();
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
    services->bridgeManager()->activeOrgId = std::string(org);
    bool signedIn = false;
    core::spawn(core::mainExecutor(), [auth, url = service.identity().callbackURL(), &signedIn] {
      return signInWith(auth, url, &signedIn);
    });
    ASSERT_TRUE(iterateMainUntil([&] { return signedIn; }));
    ASSERT_EQ(auth->authState.get(), AuthState::authenticated);
  }

  // The web application's first page is the live workspace, whose connection the service holds.
  void serveLiveWorkspace() {
    service.setReply("GET", "/welcome",
                     fakes::ScriptedReply::text(200, *fakes::WebAppPages::page("/live-workspace"), "text/html"));
    service.setReply("GET", "/live-workspace/stream", fakes::ScriptedReply::stalled());
  }

  void endLiveUpdatesNow() {
    bool ended = false;
    core::spawn(core::mainExecutor(), [realtime = services->realtimeManager(), &ended] {
      return endLiveUpdates(realtime, &ended);
    });
    EXPECT_TRUE(iterateMainUntil([&] { return ended; }));
  }

  static std::vector<std::string> cardIds(ForYouTabContent& tab) {
    std::vector<std::string> ids;
    for (ForYouNotificationCard* card : tab.cards()) ids.push_back(card->notification().id);
    return ids;
  }

  TemporaryHome home;
  LogCapture logs;
  // Made before the services, which take the shared clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SharedClockOverride clockOverride{clock};
  fakes::PrivateSessionBus bus;
  fakes::FakeNotificationServer notificationServer{{.busAddress = bus.address()}};
  fakes::FakeChannelServer channelServer;
  fakes::FakeService service;
  fakes::FakeStatusNotifierWatcher watcher{home.root() / "tray-registrations"};
  std::shared_ptr<core::SettingsStore> settings = std::make_shared<core::SettingsStore>(home.settingsFile());
  std::shared_ptr<AppServices> services;
};

// A colleague shares with Ada while the application runs: the share reaches the panel over the
// live updates (the tab's count, the new card first), the desktop shows "Shared with you" once,
// and the tray item gains the blue dot. "Mark all read" in the panel reads everything at the
// service, the count leaves the tab and the dot leaves the tray item with a NewIcon signal.
TEST_F(TrayPanelEndToEndTest, AShareFromAnotherUserReachesThePanelAndTrayAndMarkAllReadClearsThem) {
  runApp(services, [&](PelkDesktopApp& app) {
    const auto realtime = services->realtimeManager();
    MenuBarViewModel& model = app.menuBarViewModel();
    MenuBarView& view = app.menuBarExtra()->view();
    ForYouTabContent& forYou = view.forYouTab();
    Gtk::ToggleButton& forYouTitle = view.tabButton(MenuBarTab::forYou);
    ASSERT_NO_FATAL_FAILURE(signInAsAda(app));
    TrayHost host(app.menuBarExtra()->item()->busName());
    ASSERT_TRUE(host.connected());

    // The start-up's next look finds the token: the first refresh, live updates for Ada.
    advance(0.1);
    ASSERT_TRUE(iterateMainUntil([&] { return realtime->isConnected.get() && model.notifications.get().size() == 2; }));
    EXPECT_EQ(model.currentAccountId.get(), std::optional<std::string>(account));
    EXPECT_EQ(std::string(forYouTitle.get_label()), "For You");
    EXPECT_THAT(cardIds(forYou), ElementsAre("share-2", "share-1"));
    const std::vector<int> clear{0, 0, 0, 0};
    const std::vector<int> blue{255, 0x00, 0x7a, 0xff};
    EXPECT_EQ(host.dotPixel(), clear);

    // Charles shares with Ada, as another user would.
    service.applyChange({"INSERT",
                         "org_share_notifications",
                         {{"id", "share-live"},
                          {"org_id", org},
                          {"target_id", account},
                          {"actor_id", "user-charles"},
                          {"title", "Charles shared \"Analytical Engine\""},
                          {"message", "Have a look"}}});
    ASSERT_TRUE(iterateMainUntil([&] { return !notificationServer.calls().empty(); }));
    // The feed is fetched once the change has been quiet for a second, and not before.
    EXPECT_EQ(std::string(forYouTitle.get_label()), "For You");
    advance(1.0);
    ASSERT_TRUE(iterateMainUntil([&] { return std::string(forYouTitle.get_label()) == "For You (1)"; }));
    EXPECT_THAT(cardIds(forYou), ElementsAre("share-live", "share-2", "share-1"));
    EXPECT_EQ(std::string(forYou.unreadLabel().get_text()), "1 unread");
    EXPECT_TRUE(iterateMainUntil([&] { return host.dotPixel() == blue; })) << "no blue dot on the tray item";

    // "Mark all read", clicked on the For You tab of the open panel.
    app.activate_action("toggle-panel");
    ASSERT_TRUE(app.menuBarExtra()->panel().get_visible());
    forYouTitle.set_active(true);
    ASSERT_TRUE(iterateMainUntil([&] { return forYou.markAllReadButton().get_mapped(); }));
    const int iconsBefore = host.newIcons();
    g_signal_emit_by_name(forYou.markAllReadButton().gobj(), "clicked");
    ASSERT_TRUE(iterateMainUntil([&] { return std::string(forYouTitle.get_label()) == "For You"; }));
    EXPECT_EQ(service.requests("PATCH", "/api/v1/organizations/org-ada/share-notifications/read-all").size(), 1u);
    EXPECT_EQ(model.unreadCount.get(), 0);
    EXPECT_TRUE(iterateMainUntil([&] { return host.newIcons() > iconsBefore; })) << "no NewIcon signal";
    EXPECT_EQ(host.dotPixel(), clear);
    EXPECT_THAT(cardIds(forYou), ElementsAre("share-live", "share-2", "share-1"));

    endLiveUpdatesNow();
  });

  const auto calls = notificationServer.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Shared with you");
  EXPECT_EQ(calls[0]["body"], "Charles shared \"Analytical Engine\"\n\"Have a look\"");
}

// Ada closes the main window while her workspace page is live, once with the title bar's close
// button and once as the desktop asks a window to close; the tray keeps the application. Each
// time the page goes with the window (its open connection to the service closes, the bridge holds
// no web view and waits for a page again, the window holder and the sidebar's state let go), the
// panel still works, and opening from the panel brings the window back with the page loaded
// anew: what the panel sends waits for the new page's "bridgeReady", and the token follows it.
TEST_F(TrayPanelEndToEndTest, ClosingTheMainWindowEndsItsPageAndThePanelOpensItAnew) {
  serveLiveWorkspace();
  runApp(services, [&](PelkDesktopApp& app) {
    const auto bridge = services->bridgeManager();
    MenuBarViewModel& model = app.menuBarViewModel();
    MenuBarView& panelView = app.menuBarExtra()->view();
    MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    bridge->activeOrgSlug = std::string("ada");
    ASSERT_NO_FATAL_FAILURE(signInAsAda(app));
    advance(0.1);
    ASSERT_TRUE(iterateMainUntil([&] { return model.spaces.get().size() == 1; })) << "the panel lists no space";

    // The workspace's page is up and holds its connection.
    ASSERT_TRUE(iterateMainUntil([&] { return bridge->isBridgeReady.get() && service.stalledCount() == 1; }));
    ASSERT_NE(workspacePage(*window), nullptr);

    struct Round {
      const char* closing;
      std::function<void()> close;
      const char* opening;
      std::function<void()> open;
      std::vector<nlohmann::json> navigation;  // what the panel sends the new page, besides the token
    };
    const std::vector<Round> rounds{
        {"the close button",
         [&] {
           Gtk::Button* close = window->get_titlebar() ? closeButtonIn(*window->get_titlebar()) : nullptr;
           ASSERT_NE(close, nullptr) << "no close button in the title bar";
           g_signal_emit_by_name(close->gobj(), "clicked");
         },
         "a space of the panel",
         [&] {
           const std::vector<SpaceRow*> rows = panelView.spacesTab().rows();
           ASSERT_EQ(rows.size(), 1u);
           g_signal_emit_by_name(rows[0]->gobj(), "clicked");
         },
         // The space's row joins the call that is live in it.
         {{{"type", "navigate"}, {"payload", {{"path", "/spaces/ada/engine/workspace/session-1?join=true"}}}}}},
        {"the close request",
         [&] { window->close(); },
         "the panel's Open",
         [&] { g_signal_emit_by_name(panelView.openButton().gobj(), "clicked"); },
         {}},
    };
    std::size_t pageLoads = service.requests("GET", "/welcome").size();
    ASSERT_EQ(pageLoads, 1u);
    for (const Round& round : rounds) {
      SCOPED_TRACE(std::string(round.closing) + ", then " + round.opening);
      // The sidebar's state follows the page's documents while the window is open.
      const auto rebuilt = [&] { return logs.messages("SidebarState").size(); };
      logs.clear();
      bridge->documents = std::vector<nlohmann::json>{{{"id", "d1"}, {"path", "notes/plan.md"}}};
      ASSERT_TRUE(iterateMainUntil([&] { return rebuilt() == 1; }));

      round.close();
      ASSERT_FALSE(window->get_visible());
      EXPECT_TRUE(iterateMainUntil([&] { return service.stalledCount() == 0; }))
          << "the page still holds its connection behind the closed window";
      EXPECT_TRUE(iterateMainUntil([&] { return bridge->webView() == nullptr; })) << "the bridge keeps the page";
      EXPECT_FALSE(bridge->isBridgeReady.get());
      EXPECT_EQ(window->get_child(), nullptr);
      EXPECT_EQ(services->windowStateManager()->mainWindow(), nullptr);
      bridge->documents = std::vector<nlohmann::json>{{{"id", "d2"}, {"path", "notes/later.md"}}};
      settleMainLoop();
      EXPECT_EQ(rebuilt(), 1u) << "the closed window's sidebar state still follows the documents";

      // The panel works with the window closed, and opens it again.
      app.activate_action("toggle-panel");
      ASSERT_TRUE(app.menuBarExtra()->panel().get_visible());
      round.open();
      ASSERT_TRUE(iterateMainUntil([&] { return window->get_visible() && workspacePage(*window) != nullptr; }));
      EXPECT_EQ(services->windowStateManager()->mainWindow(), window);
      ++pageLoads;
      EXPECT_TRUE(iterateMainUntil([&] { return service.requests("GET", "/welcome").size() == pageLoads; }))
          << "the page was not loaded anew";
      EXPECT_TRUE(iterateMainUntil([&] { return service.stalledCount() == 1; }));

      // The new page gets what waited for it, then the token (the one stored by then: reopening
      // checks the stored session again, which may refresh it).
      WebKitWebView* page = workspacePage(*window);
      const auto tokenMessage = [&] {
        const auto token = services->keychainService()->read(AuthManager::tokenKey);
        return nlohmann::json{{"type", "authToken"}, {"payload", {{"token", token.value_or("")}}}};
      };
      nlohmann::json received;
      std::vector<nlohmann::json> navigation;
      EXPECT_TRUE(iterateMainUntil([&] {
        received = receivedByPage(page);
        if (!received.is_array() || received.empty()) return false;
        navigation.clear();
        for (const auto& message : received) {
          if (message.value("type", "") != "authToken") navigation.push_back(message);
        }
        return navigation.size() >= round.navigation.size() && received.back() == tokenMessage();
      })) << received.dump();
      EXPECT_EQ(navigation, round.navigation);
      if (app.menuBarExtra()->panel().get_visible()) app.activate_action("toggle-panel");
    }

    endLiveUpdatesNow();
  });
}

// Ada closes the main window while its page is busy: the page posts to the bridge without pause, a
// message to it is on its way, and a download it started waits for the server's answer. Once the
// page is gone nothing reaches for it: the bridge takes none of its messages any more, the
// download that answers late is given up (no file, no notification), and the application goes on.
TEST_F(TrayPanelEndToEndTest, ClosingTheMainWindowWhileThePageIsBusyLeavesNothingBehind) {
  serveLiveWorkspace();
  fakes::FakeService files;  // answers the download, once the test lets it
  files.scriptNextReply("GET", "/files/report.txt", fakes::ScriptedReply::stalled());
  files.setReply("GET", "/files/report.txt",
                 fakes::ScriptedReply{200,
                                      {{"Content-Type", "application/octet-stream"},
                                       {"Content-Disposition", "attachment; filename=\"report.txt\""}},
                                      "the report",
                                      false});
  runApp(services, [&](PelkDesktopApp& app) {
    const auto bridge = services->bridgeManager();
    MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(signInAsAda(app));
    ASSERT_TRUE(iterateMainUntil([&] { return bridge->isBridgeReady.get() && service.stalledCount() == 1; }));
    WebKitWebView* page = workspacePage(*window);
    ASSERT_NE(page, nullptr);

    evaluateInPage(page,
                   "let n = 0; setInterval(() => window.webkit.messageHandlers.pelkBridge.postMessage("
                   "{type: 'syncStatusChanged', payload: {status: 'busy-' + n++}}), 1); true");
    ASSERT_TRUE(iterateMainUntil([&] { return bridge->syncStatus.get().rfind("busy-", 0) == 0; }));
    WebKitDownload* download = webkit_web_view_download_uri(page, (files.webAppURL() + "/files/report.txt").c_str());
    bool downloadEnded = false;
    g_signal_connect(download, "finished",
                     G_CALLBACK(+[](WebKitDownload*, gpointer ended) { *static_cast<bool*>(ended) = true; }),
                     &downloadEnded);
    ASSERT_TRUE(iterateMainUntil([&] { return files.stalledCount() == 1; }));
    bridge->send("navigate", nlohmann::json{{"path", "/spaces/ada"}});

    window->close();
    EXPECT_TRUE(iterateMainUntil([&] { return service.stalledCount() == 0; })) << "the page outlived its window";
    EXPECT_TRUE(iterateMainUntil([&] { return bridge->webView() == nullptr; }));
    const std::string lastStatus = bridge->syncStatus.get();
    files.releaseStalled();
    EXPECT_TRUE(iterateMainUntil([&] { return downloadEnded; })) << "the download never ended";
    settleMainLoop();
    EXPECT_EQ(bridge->syncStatus.get(), lastStatus) << "the bridge took a message of the closed window's page";
    EXPECT_FALSE(std::filesystem::exists(core::Paths::downloads() / "report.txt"));
    for (const auto& call : notificationServer.calls()) {
      EXPECT_EQ(call["summary"].get<std::string>().rfind("Download", 0), std::string::npos) << call.dump();
    }
    g_signal_handlers_disconnect_by_data(download, &downloadEnded);
    g_object_unref(download);

    // The application goes on: its panel opens.
    app.activate_action("toggle-panel");
    EXPECT_TRUE(app.menuBarExtra()->panel().get_visible());
    endLiveUpdatesNow();
  });
}

}  // namespace
}  // namespace pelk::test
