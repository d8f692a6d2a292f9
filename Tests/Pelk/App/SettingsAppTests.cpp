// The settings window in a running application, end to end on the headless wrapper's display and
// bus: the General pane's appearance choice reaches the web application's page, and its profile
// talks to the fake service through the application's own API client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/settings.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AudioVideoSettingsView.h"
#include "Pelk/App/GeneralSettingsView.h"
#include "Pelk/App/GeneralSettingsViewModel.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/App/SettingsView.h"
#include "Pelk/Sync/SyncSettingsView.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Fakes/WebAppPages.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/ReceivedByPage.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace {

using nlohmann::json;
using pelk::test::iterateMainUntil;

// The messages of one type that the recorder page has received, their payloads in order.
std::vector<json> receivedOfType(WebKitWebView* view, const std::string& type) {
  std::vector<json> found;
  const json received = pelk::test::receivedByPage(view);
  // Before the recorder page has stored anything the received value is not an array, so this
  // yields an empty list rather than failing, and callers can simply poll it.
  if (!received.is_array()) return found;
  for (const auto& message : received) {
    // Messages without a "type" compare as "" and are skipped; one without a "payload" contributes
    // a null JSON value.
    if (message.value("type", "") == type) found.push_back(message.value("payload", json()));
  }
  return found;
}

TEST(SettingsApp, ChoosingDarkRewritesTheSettingAndThePageIsToldTheThemeChanged) {
  ASSERT_TRUE(pelk::test::initGtk()) << "no display";
  auto display = Gtk::Settings::get_default();
  // The default Gtk settings are shared by the whole process, so the flag starts false here to
  // make the later check prove that this test's choice set it.
  display->property_gtk_application_prefer_dark_theme() = false;

  pelk::test::TemporaryHome home;
  pelk::fakes::FakeService service;
  // The web application's first page is the bridge's recorder, so what reaches the page is seen.
  service.setReply("GET", "/welcome",
                   pelk::fakes::ScriptedReply::text(200, *pelk::fakes::WebAppPages::page("/bridge-recorder"),
                                                    "text/html; charset=utf-8"));
  auto data = service.data();
  data.account = {{"email", "ada@example.com"}, {"display_name", "Ada Lovelace"}};
  service.setData(data);
  service.setAccessToken("token-1");
  service.setRefreshToken("refresh-1");

  // The store points the application at the fake service's port and starts appearance at "light",
  // which the check below expects as segment 1.
  auto settings = std::make_shared<pelk::core::SettingsStore>(home.settingsFile());
  settings->set("backendTarget", "local");
  settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
  settings->set(pelk::GeneralSettingsView::appearanceModeKey, "light");
  const auto services = pelk::test::makeTestAppServices(home, settings);
  // The keychain holds the same tokens the fake service accepts, so the application starts signed
  // in and loads the web page instead of a sign-in flow.
  ASSERT_TRUE(services->keychainService()->save(pelk::AuthManager::tokenKey, "token-1"));
  ASSERT_TRUE(services->keychainService()->save(pelk::AuthManager::refreshTokenKey, "refresh-1"));

  pelk::test::runApp(services, [&](pelk::PelkDesktopApp& app) {
    pelk::PelkWebView* page = nullptr;
    // The casts stay null until the main window holds a ContentView with its web view, so this
    // polls until both exist and the recorder page has received at least one bridge message.
    ASSERT_TRUE(iterateMainUntil([&] {
      auto* content = dynamic_cast<pelk::ContentView*>(app.mainWindow()->get_child());
      page = content ? dynamic_cast<pelk::PelkWebView*>(content->webView()) : nullptr;
      return page && pelk::test::receivedByPage(page->webView()).is_array() &&
             !pelk::test::receivedByPage(page->webView()).empty();
    })) << "the signed-in page never got its bridge";

    app.activate_action("settings");
    // The settings window is read right after the action, so activating "settings" must have made
    // it by the time the call returns.
    auto* view = dynamic_cast<pelk::SettingsView*>(app.settingsWindow()->get_child());
    ASSERT_NE(view, nullptr);
    // Lets the newly shown window lay out and build its first pane before it is looked up.
    pelk::test::settleMainLoop();
    auto* general = dynamic_cast<pelk::GeneralSettingsView*>(view->pane(pelk::SettingsView::general));
    ASSERT_NE(general, nullptr);
    // The profile comes through the application's own client.
    ASSERT_TRUE(iterateMainUntil([&] { return general->viewModel()->originalDisplayName.get() == "Ada Lovelace"; }));
    EXPECT_TRUE(general->segmentButton(1).get_active());

    general->segmentButton(2).activate();  // as a click does
    // The toggle becomes active through the main loop, so it is awaited before the stored value is
    // checked.
    ASSERT_TRUE(iterateMainUntil([&] { return general->segmentButton(2).get_active(); }));
    EXPECT_EQ(settings->get<std::string>(pelk::GeneralSettingsView::appearanceModeKey), "dark");
    // Flushing forces the store to write, so reading the file checks what is on disk, not only the
    // in-memory value.
    settings->flush();
    std::ifstream file(home.settingsFile());
    EXPECT_EQ(json::parse(file).value(pelk::GeneralSettingsView::appearanceModeKey, ""), "dark")
        << "the stored file was not rewritten";

    // Only the last themeChanged payload counts: any earlier ones reflect the light start, and the
    // page must end up told isDark is true.
    EXPECT_TRUE(iterateMainUntil([&] {
      const auto themes = receivedOfType(page->webView(), "themeChanged");
      return !themes.empty() && themes.back() == json{{"isDark", true}};
    })) << pelk::test::receivedByPage(page->webView()).dump();
    EXPECT_TRUE(display->property_gtk_application_prefer_dark_theme());
    pelk::test::WidgetSnapshot(*app.settingsWindow()).save("settings-general-in-app");

    // The other two panes are the application's own, made when their tabs are first shown.
    view->set_current_page(pelk::SettingsView::audioVideo);
    pelk::test::settleMainLoop();
    // Each pane is found by casting to its concrete view type; null means the tab was not built as
    // the application's own pane.
    EXPECT_NE(dynamic_cast<pelk::AudioVideoSettingsView*>(view->pane(pelk::SettingsView::audioVideo)), nullptr);
    view->set_current_page(pelk::SettingsView::sync);
    pelk::test::settleMainLoop();
    EXPECT_NE(dynamic_cast<pelk::SyncSettingsView*>(view->pane(pelk::SettingsView::sync)), nullptr);
    pelk::test::WidgetSnapshot(*app.settingsWindow()).save("settings-sync-in-app");
  });
  // Restores the shared Gtk flag so later tests in this process start from light.
  display->property_gtk_application_prefer_dark_theme() = false;
}

}  // namespace
