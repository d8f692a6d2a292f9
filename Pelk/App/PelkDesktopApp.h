#pragma once

#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Duration.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/ColorScheme.h"
#include "Platform/Desktop/WebAuthenticationSession.h"

namespace pelk {

namespace desktop {
class AppearanceController;
class FrameMemory;
class Updater;
class WebKitWarmView;
}  // namespace desktop

class AppServices;
class CheckForUpdatesView;
class ContentView;
class MainWindow;
class MenuBarExtra;
class MenuBarViewModel;
class UpdateCheckerViewModel;

// The application: one instance per user session, registered on the session bus as
// "com.pelk.desktop", and D-Bus activatable: launchers that honour the desktop entry's
// DBusActivatable key (GIO's, KDE's) call its org.freedesktop.Application Activate or Open (with
// the addresses) over the bus, and the bus starts the program first in service mode when it does
// not run. Launchers that run the entry's Exec line start a second process, which hands over to
// the running instance: with no argument it shows the main window, with addresses
// (`pelk-desktop <url>`) the running instance receives them. Either way each address goes to the
// sign-in session, and then the main window comes forward with the launcher's token, when it gave
// one (in the call's platform data, or to the second process). A token in a call's platform data
// longer than desktop::LaunchActivation::maximumTokenLength is dropped, with one log line, before
// GTK or the application reads it: such a call is handled as one without that token. The
// addresses of one opening that the sign-in session leaves get one log line, with their count and
// why; no address is ever logged.
//
// Scenes, in order: the main window "main-window", the settings window (action "settings",
// Ctrl+,) and the menu-bar extra (a tray item and its panel, action "toggle-panel"). Menus: the
// application menu ("Check for Updates…", settings, quit) and the View menu's four commands,
// which post their app notifications. The appearance setting "appearanceMode" ("light", "dark",
// anything else follows the system) is applied when the main window's content is built and
// whenever the setting changes.
//
// The services come from the composition root the application is made with (the entry point's,
// or a test's own). At quit, pending settings get up to quitSettingsFlushBound to reach the disk,
// the keychain's changes up to quitKeychainFlushBound to reach the secret store, and files still
// being written up to quitFileWriteBound to reach the disk.
//
// Thread-safety: main thread only, like everything GTK.
class PelkDesktopApp : public Gtk::Application {
 public:
  static constexpr const char* applicationId = "com.pelk.desktop";
  static constexpr const char* mainWindowName = "main-window";
  static constexpr const char* applicationName = "Pelk";
  // The per-user setting naming the update feed (none: the build's feed, if any).
  static constexpr const char* updateFeedURLKey = "updateFeedURL";
  static constexpr const char* appearanceModeKey = "appearanceMode";
  // How long the quit waits for files still being written (the sync configuration, the hand-off
  // file) once the main loop has ended.
  static constexpr core::Duration quitFileWriteBound = std::chrono::seconds(2);
  // How long the quit waits for settings changed just before it to be saved.
  static constexpr core::Duration quitSettingsFlushBound = std::chrono::seconds(2);
  // How long the quit waits for the keychain's changes still on their way to the secret store (a
  // token refreshed just before quitting).
  static constexpr core::Duration quitKeychainFlushBound = std::chrono::seconds(2);

  // Receives every address the application is asked to open, and says what became of it.
  using OpenURLHandler = std::function<desktop::WebAuthenticationSession::OpenedURL(const std::string& url)>;

  // `launchToken` is the launcher's token this process was started with (see
  // desktop::LaunchActivation): the activation this launch asks for carries it, whether this
  // process becomes the running instance or hands over to it.
  static Glib::RefPtr<PelkDesktopApp> create(std::shared_ptr<AppServices> services,
                                             std::optional<std::string> launchToken = std::nullopt);
  ~PelkDesktopApp() override;

  // How the session bus starts the program (its D-Bus service file, com.pelk.desktop.service):
  // GApplication's service mode, which registers and then waits for the Activate or Open call
  // that made the bus start it.
  static constexpr const char* serviceSwitch = "--gapplication-service";

  // Of the program's arguments, those GApplication should see: the program name, the service
  // switch, and the addresses to open (anything with a URI scheme). Other options and stray words
  // are dropped, so nothing else on a command line can switch GApplication's own behaviour.
  static std::vector<std::string> launchArguments(int argc, char* argv[]);

  // The preferred colour scheme for an "appearanceMode" value: exact "light" and "dark" force
  // that scheme; anything else (including "system") has none, so the system's applies.
  static std::optional<desktop::ColorScheme> colorScheme(std::string_view appearanceMode);

  // Tests take the opened addresses themselves; the application passes them to the sign-in
  // session.
  void setOpenURLHandler(OpenURLHandler handler);

  AppServices& services() noexcept { return *services_; }

  // The one menu-bar model, made the first time it is asked for (when the scenes are built).
  MenuBarViewModel& menuBarViewModel();
  const std::shared_ptr<desktop::Updater>& updaterController() const noexcept { return updaterController_; }

  // Present once the application has started (primary instance only).
  MainWindow* mainWindow() noexcept { return mainWindow_.get(); }
  Gtk::Window* settingsWindow() noexcept { return settingsWindow_.get(); }
  MenuBarExtra* menuBarExtra() noexcept { return menuBarExtra_.get(); }
  desktop::AppearanceController* appearance() noexcept { return appearance_.get(); }
  // The web processes started for the first web view; null once a session check found no session.
  desktop::WebKitWarmView* warmView() noexcept { return warmView_.get(); }

 protected:
  PelkDesktopApp(std::shared_ptr<AppServices> services, std::optional<std::string> launchToken);

  void on_startup() override;
  void on_activate() override;
  void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
  void on_shutdown() override;
  void before_emit_vfunc(const Glib::VariantBase& platformData) override;
  void after_emit_vfunc(const Glib::VariantBase& platformData) override;

 private:
  static std::optional<std::string> configuredFeedURL(const core::SettingsStore& settings);

  void buildMenus();
  void showMainWindow();
  Gtk::Widget* newMainWindowContent();
  ContentView* makeContent();
  void onLaunch();
  void applyAppearance();
  void settingChanged(const std::string& key);
  void showSettings();
  desktop::WebAuthenticationSession::OpenedURL openURL(const std::string& url);
  void quitApplication();

  const std::shared_ptr<AppServices> services_;
  // Initialisation, in order: the appearance binding, the updater, the deferred menu-bar model.
  const std::shared_ptr<core::SettingsStore> settings_;
  const std::shared_ptr<desktop::Updater> updaterController_;
  std::shared_ptr<MenuBarViewModel> menuBarViewModel_;

  OpenURLHandler openURLHandler_;
  // The launcher's token of the activation being handled (at start, this process's own), for the
  // window it presents.
  std::optional<std::string> activationToken_;
  sigc::connection settingsConnection_;
  std::unique_ptr<desktop::AppearanceController> appearance_;
  std::unique_ptr<UpdateCheckerViewModel> updateChecker_;
  std::unique_ptr<CheckForUpdatesView> checkForUpdatesView_;
  // Kept across close and reopen: closing drops its content and hides it; showing it again, by
  // whatever means, builds new content.
  std::unique_ptr<MainWindow> mainWindow_;
  std::unique_ptr<Gtk::Window> settingsWindow_;
  std::unique_ptr<MenuBarExtra> menuBarExtra_;
  // WebKit's processes, started at start-up for the first web view; let go once taken or when the
  // session check finds no session (the welcome screen has no web view).
  std::shared_ptr<desktop::WebKitWarmView> warmView_;
  sigc::connection warmViewRelease_;
  // Where the page's frames are copied on the processor (see WindowRenderer.h): keeps their memory
  // while the windows draw, and gives it back when they rest.
  std::unique_ptr<desktop::FrameMemory> frameMemory_;
};

}  // namespace pelk
