// The tray panel as a signed-in user meets it, with the application's real objects: the "local"
// backend on the fake service's port, live updates from the fake channel service the fake service
// publishes its row changes to, desktop notifications to a notification server on a private bus,
// and the tray item registered with the fake StatusNotifierWatcher and read over D-Bus as the
// desktop's panel reads it. Every sleep of the application runs on the manual clock.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/MenuBarExtra.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/MenuBar/ForYouNotificationCard.h"
#include "Pelk/MenuBar/ForYouTabContent.h"
#include "Pelk/MenuBar/MenuBarTab.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/MainExecutor.h"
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
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/Desktop/IconPixmaps.h"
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
    const auto auth = services->authManager();
    const auto realtime = services->realtimeManager();
    MenuBarViewModel& model = app.menuBarViewModel();
    MenuBarView& view = app.menuBarExtra()->view();
    ForYouTabContent& forYou = view.forYouTab();
    Gtk::ToggleButton& forYouTitle = view.tabButton(MenuBarTab::forYou);
    desktop::StatusNotifierItem* item = app.menuBarExtra()->item();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(iterateMainUntil([&] { return item->isRegistered(); })) << "the tray item never registered";
    TrayHost host(item->busName());
    ASSERT_TRUE(host.connected());

    // Signed in through the browser's callback while the start-up waits for a token; the page
    // named Ada's organisation.
    ASSERT_TRUE(iterateMainUntil([&] { return auth->authState.get() == AuthState::signedOut; }));
    services->bridgeManager()->activeOrgId = std::string(org);
    bool signedIn = false;
    core::spawn(core::mainExecutor(), [auth, url = service.identity().callbackURL(), &signedIn] {
      return signInWith(auth, url, &signedIn);
    });
    ASSERT_TRUE(iterateMainUntil([&] { return signedIn; }));
    ASSERT_EQ(auth->authState.get(), AuthState::authenticated);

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

    bool ended = false;
    core::spawn(core::mainExecutor(), [realtime, &ended] { return endLiveUpdates(realtime, &ended); });
    EXPECT_TRUE(iterateMainUntil([&] { return ended; }));
  });

  const auto calls = notificationServer.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Shared with you");
  EXPECT_EQ(calls[0]["body"], "Charles shared \"Analytical Engine\"\n\"Have a look\"");
}

}  // namespace
}  // namespace pelk::test
