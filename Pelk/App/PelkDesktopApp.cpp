#include "Pelk/App/PelkDesktopApp.h"

#include <gdkmm/display.h>
#include <giomm/menu.h>
#include <glib.h>
#include <gtkmm/settings.h>

#include <string>
#include <utility>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppCommands.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/CheckForUpdatesView.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/App/MainWindowDefaultSize.h"
#include "Pelk/App/MenuBarExtra.h"
#include "Pelk/App/AudioVideoSettingsView.h"
#include "Pelk/App/AudioVideoSettingsViewModel.h"
#include "Pelk/App/SettingsView.h"
#include "Pelk/App/UpdateCheckerViewModel.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/MenuBar/GtkMainWindowPort.h"
#include "Pelk/MenuBar/MainWindowPresenter.h"
#include "Pelk/MenuBar/MenuBarConfirmations.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Pelk/Sync/SyncSettingsView.h"
#include "Pelk/Account/WelcomeView.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/FileNode.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Pelk/Workspace/SidebarStateManager.h"
#include "Pelk/Workspace/SidebarView.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/AppearanceController.h"
#include "Platform/Desktop/FrameMemory.h"
#include "Platform/Desktop/GStreamerCaptureDeviceProvider.h"
#include "Platform/Desktop/LaunchActivation.h"
#include "Platform/Desktop/MainScreen.h"
#include "Platform/Desktop/Updater.h"
#include "Platform/Desktop/WebAuthenticationSession.h"
#include "Platform/Desktop/WebKitDataStore.h"
#include "Platform/Desktop/WebKitWarmView.h"
#include "Platform/Desktop/WindowRenderer.h"

#ifndef PELK_UPDATE_FEED_URL
#define PELK_UPDATE_FEED_URL ""
#endif

namespace pelk {

namespace {

const core::Logger& logger() {
  static const core::Logger log("com.pelk.desktop", "PelkDesktopApp");
  return log;
}

using OpenedURL = desktop::WebAuthenticationSession::OpenedURL;

// Where opened addresses go in the application: the browser sign-in waits for its callback.
OpenedURL forwardToSignInSession(const std::string& url) {
  return desktop::WebAuthenticationSession::handleOpenedURL(url);
}

// One line for the addresses of one opening that nothing took, however many, with why. Never the
// addresses themselves: a sign-in callback carries a one-time code.
void logIgnoredAddresses(unsigned long noSignInWaiting, unsigned long notACallback) {
  if (noSignInWaiting > 0 && notACallback > 0) {
    logger().info("Ignored %lu opened addresses (no sign-in was waiting: %lu; not a sign-in callback: %lu)",
                  noSignInWaiting + notACallback, noSignInWaiting, notACallback);
  } else if (noSignInWaiting == 1) {
    logger().info("Ignored an opened address: no sign-in was waiting");
  } else if (noSignInWaiting > 1) {
    logger().info("Ignored %lu opened addresses: no sign-in was waiting", noSignInWaiting);
  } else if (notACallback == 1) {
    logger().info("Ignored an opened address: not a sign-in callback");
  } else if (notACallback > 1) {
    logger().info("Ignored %lu opened addresses: not sign-in callbacks", notACallback);
  }
}

// The keys, for the log: "activation-token, desktop-startup-id".
std::string listed(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : ", ") + key;
  return text;
}

}  // namespace

Glib::RefPtr<PelkDesktopApp> PelkDesktopApp::create(std::shared_ptr<AppServices> services,
                                                    std::optional<std::string> launchToken) {
  return Glib::make_refptr_for_instance<PelkDesktopApp>(new PelkDesktopApp(std::move(services), std::move(launchToken)));
}

// Initialisation runs in every instance, also in one that only hands its arguments to the
// running one, so it starts nothing: the updater only reads its feed when asked, and the menu-bar
// model is made when the scenes are built.
PelkDesktopApp::PelkDesktopApp(std::shared_ptr<AppServices> services, std::optional<std::string> launchToken)
    : Gtk::Application(applicationId, Gio::Application::Flags::HANDLES_OPEN),
      services_(std::move(services)),
      settings_(services_->settings()),
      updaterController_(
          desktop::Updater::create(configuredFeedURL(*settings_), applicationName, AppConfiguration::appVersion())),
      openURLHandler_(&forwardToSignInSession),
      // A process that becomes the running instance activates itself without platform data: its
      // first window comes forward with its own launcher's token.
      activationToken_(launchToken) {
  desktop::LaunchActivation::forwardInPlatformData(G_APPLICATION(gobj()), std::move(launchToken));
}

PelkDesktopApp::~PelkDesktopApp() = default;

std::vector<std::string> PelkDesktopApp::launchArguments(int argc, char* argv[]) {
  std::vector<std::string> arguments;
  arguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "pelk-desktop");
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (std::string_view(argv[i]) == serviceSwitch) {
      arguments.emplace_back(argv[i]);
    } else if (argv[i][0] != '-' && g_uri_peek_scheme(argv[i])) {
      arguments.emplace_back(argv[i]);
    }
  }
  return arguments;
}

std::optional<desktop::ColorScheme> PelkDesktopApp::colorScheme(std::string_view appearanceMode) {
  if (appearanceMode == "light") return desktop::ColorScheme::light;
  if (appearanceMode == "dark") return desktop::ColorScheme::dark;
  return std::nullopt;
}

std::optional<std::string> PelkDesktopApp::configuredFeedURL(const core::SettingsStore& settings) {
  if (auto configured = settings.get<std::string>(updateFeedURLKey); configured && !configured->empty()) {
    return configured;
  }
  const std::string built = PELK_UPDATE_FEED_URL;
  if (!built.empty()) return built;
  return std::nullopt;
}

void PelkDesktopApp::setOpenURLHandler(OpenURLHandler handler) { openURLHandler_ = std::move(handler); }

MenuBarViewModel& PelkDesktopApp::menuBarViewModel() {
  if (!menuBarViewModel_) {
    // Made once and kept for the process: it polls from here on, and its observer of backend
    // changes is what clears the old backend's session and checks the stored one again after the
    // welcome screen's picker posted the change.
    const auto presenter = std::make_shared<MainWindowPresenter>(MainWindowPresenter::Collaborators{
        .windows = std::make_shared<GtkMainWindowPort>(
            *this, services_->windowStateManager(),
            [](Gtk::Window& window) { return dynamic_cast<MainWindow*>(&window) != nullptr; }),
        .bridge = services_->bridgeManager(),
        .clock = services_->clock(),
    });
    // The questions sit over the panel while it is open, so it stays beneath them.
    const auto confirmations = std::make_shared<MenuBarConfirmations>([this]() -> Gtk::Window* {
      if (!menuBarExtra_ || !menuBarExtra_->panel().get_visible()) return nullptr;
      return &menuBarExtra_->panel();
    });
    menuBarViewModel_ = MenuBarViewModel::create(MenuBarViewModel::Collaborators{
        .authManager = services_->authManager(),
        .apiClient = services_->pelkAPIClient(),
        .bridge = services_->bridgeManager(),
        .realtime = services_->realtimeManager(),
        .navigation = services_->navigationState(),
        .clock = services_->clock(),
        .notifications = &core::NotificationCenter::defaultCenter(),
        .ensureMainWindow =
            [presenter](MenuBarViewModel::OpenWindowAction openWindow) {
              return presenter->ensureMainWindow(std::move(openWindow));
            },
        .confirmLeaveCall = [confirmations](std::string destination) {
          return confirmations->confirmLeaveCall(std::move(destination));
        },
        .confirmUnshare =
            [confirmations](std::string title, std::string recipientName) {
              return confirmations->confirmUnshare(std::move(title), std::move(recipientName));
            },
    });
  }
  return *menuBarViewModel_;
}

void PelkDesktopApp::on_startup() {
  Gtk::Application::on_startup();
  // Before any window is realized: each takes its renderer as it is (see WindowRenderer.h).
  const auto system = desktop::WindowRenderer::readSystem();
  GdkDisplay* display = gdk_display_get_default();
  desktop::WindowRenderer::apply(display, system);
  // What the page's frames pass through is kept from frame to frame while the windows draw, and
  // given back once they rest.
  if (display) {
    frameMemory_ = std::make_unique<desktop::FrameMemory>(
        display,
        desktop::FrameMemory::Keeps{.heap = desktop::WindowRenderer::heapKeepsFrames(system),
                                    .xlibPool = desktop::WindowRenderer::drawsWithCairo(system)},
        services_->clock());
  }
  if (const auto keeps = frameMemory_ ? frameMemory_->keeps() : desktop::FrameMemory::Keeps{};
      keeps.heap || keeps.xlibPool) {
    // Added again each time it is shown: watched once all the same.
    signal_window_added().connect([this](Gtk::Window* window) { frameMemory_->watch(*window); });
  } else {
    frameMemory_.reset();
  }
  // The keychain's items are read now, off the main thread, so that the stored session's check,
  // which starts when the window shows, finds them in memory.
  services_->keychainService()->load();
  // A first page waits longest for WebKit to launch its processes: they start now, beside the
  // session check and the building of the windows, and the first web view takes them over. No
  // page is loaded until that view asks for it.
  warmView_ = std::make_shared<desktop::WebKitWarmView>(desktop::WebKitDataStore::application());
  warmViewRelease_ = services_->authManager()->authState.didChange().connect([this](AuthState state) {
    if (state == AuthState::signedOut) {
      warmView_.reset();
      warmViewRelease_.disconnect();
    }
  });
  GDBusConnection* bus = get_dbus_connection() ? get_dbus_connection()->gobj() : nullptr;

  appearance_ = std::make_unique<desktop::AppearanceController>(Gtk::Settings::get_default(), bus);
  settingsConnection_ = settings_->changed().connect(sigc::mem_fun(*this, &PelkDesktopApp::settingChanged));

  add_action("quit", sigc::mem_fun(*this, &PelkDesktopApp::quitApplication));
  set_accels_for_action("app.quit", {"<Control>q"});
  add_action("settings", sigc::mem_fun(*this, &PelkDesktopApp::showSettings));
  set_accels_for_action("app.settings", {"<Control>comma"});
  add_action("toggle-panel", [this] { menuBarExtra_->togglePanel(); });
  // The application-information item: the settings window's About pane stands for the panel
  // the desktop would otherwise show.
  add_action("about", [this] {
    showSettings();
    if (auto* view = dynamic_cast<SettingsView*>(settingsWindow_->get_child())) view->set_current_page(SettingsView::about);
  });
  AppCommands::install(*this);
  updateChecker_ = std::make_unique<UpdateCheckerViewModel>(updaterController_);
  checkForUpdatesView_ = std::make_unique<CheckForUpdatesView>(*this, *updateChecker_);
  buildMenus();

  // The scenes are built now: the menu-bar extra, and with it the one menu-bar model. The main
  // window follows at the first activation.
  menuBarExtra_ = std::make_unique<MenuBarExtra>(*this, menuBarViewModel(), bus);
}

void PelkDesktopApp::buildMenus() {
  auto applicationMenu = Gio::Menu::create();
  // "Check for Updates…" follows the application-information item, in its group.
  auto updates = Gio::Menu::create();
  updates->append(std::string("About ") + applicationName, "app.about");
  updates->append_item(CheckForUpdatesView::menuItem());
  applicationMenu->append_section(updates);
  auto windows = Gio::Menu::create();
  windows->append("Settings\u2026", "app.settings");
  windows->append("Show Panel", "app.toggle-panel");
  applicationMenu->append_section(windows);
  auto quit = Gio::Menu::create();
  quit->append("Quit Pelk", "app.quit");
  applicationMenu->append_section(quit);

  auto menubar = Gio::Menu::create();
  menubar->append_submenu(applicationName, applicationMenu);
  menubar->append_submenu("View", AppCommands::menu());
  set_menubar(menubar);
}

// Every activation of the running instance by another process (a second start, an opened
// address, the desktop's entry) comes through here with its platform data, before activate or
// open runs. A token no launcher makes is dropped here, before GTK (which hands
// "desktop-startup-id" to the display on its own) or the application reads it.
void PelkDesktopApp::before_emit_vfunc(const Glib::VariantBase& platformData) {
  std::vector<std::string> dropped;
  const Glib::VariantBase checked = desktop::LaunchActivation::withoutOverlongTokens(platformData, &dropped);
  if (!dropped.empty()) {
    logger().notice("Dropped the launch token of an activation (%{public}s): longer than %lu bytes", listed(dropped),
                    static_cast<unsigned long>(desktop::LaunchActivation::maximumTokenLength));
  }
  activationToken_ = desktop::LaunchActivation::tokenFrom(const_cast<GVariant*>(checked.gobj()));
  Gtk::Application::before_emit_vfunc(checked);
}

void PelkDesktopApp::after_emit_vfunc(const Glib::VariantBase& platformData) {
  // A token serves the activation it came with; a later present without one must not reuse it.
  activationToken_.reset();
  // GTK ends the startup notification of "desktop-startup-id" here; the dropped token is not one.
  Gtk::Application::after_emit_vfunc(desktop::LaunchActivation::withoutOverlongTokens(platformData));
}

void PelkDesktopApp::on_activate() { showMainWindow(); }

void PelkDesktopApp::on_open(const type_vec_files& files, const Glib::ustring&) {
  unsigned long noSignInWaiting = 0;
  unsigned long notACallback = 0;
  for (const auto& file : files) {
    switch (openURL(file->get_uri())) {
      case OpenedURL::taken:
        break;
      case OpenedURL::noSignInWaiting:
        ++noSignInWaiting;
        break;
      case OpenedURL::notACallback:
        ++notACallback;
        break;
    }
  }
  logIgnoredAddresses(noSignInWaiting, notACallback);
  showMainWindow();
}

OpenedURL PelkDesktopApp::openURL(const std::string& url) {
  return openURLHandler_ ? openURLHandler_(url) : OpenedURL::noSignInWaiting;
}

void PelkDesktopApp::showMainWindow() {
  if (!mainWindow_) {
    const std::optional<Gdk::Rectangle> frame = desktop::MainScreen::visibleFrame(Gdk::Display::get_default());
    const MainWindowDefaultSize size =
        MainWindowDefaultSize::forScreen(frame ? std::optional<double>(frame->get_width()) : std::nullopt,
                                         frame ? std::optional<double>(frame->get_height()) : std::nullopt);
    mainWindow_ = std::make_unique<MainWindow>(*this, size, [this] { return newMainWindowContent(); });
  }
  desktop::LaunchActivation::present(*mainWindow_, std::exchange(activationToken_, std::nullopt));
}

Gtk::Widget* PelkDesktopApp::newMainWindowContent() {
  // Shown anew: new content, and the start-up work that comes with it.
  ContentView* content = makeContent();
  applyAppearance();
  onLaunch();
  return content;
}

ContentView* PelkDesktopApp::makeContent() {
  const auto services = services_;
  const std::weak_ptr<desktop::WebKitWarmView> warmView = warmView_;
  // The sidebar's state is made once per content and lives with it; the content watches its tree.
  const auto sidebarState = SidebarStateManager::create(services->bridgeManager());
  auto rootNodes = std::shared_ptr<core::Published<std::vector<FileNode>>>(sidebarState, &sidebarState->rootNodes);
  return Gtk::make_managed<ContentView>(ContentView::Collaborators{
      .authManager = services->authManager(),
      .bridge = services->bridgeManager(),
      .configuration = services->appConfiguration(),
      .settings = settings_,
      .windowState = services->windowStateManager(),
      .rootNodes = std::move(rootNodes),
      .makeWelcomeView =
          [services] {
            return Gtk::make_managed<WelcomeView>(WelcomeView::Collaborators{
                .authManager = services->authManager(), .settings = services->settings(), .clock = services->clock()});
          },
      .makeWebView =
          [services, warmView] {
            WebViewCoordinator::Collaborators coordinator{.bridgeManager = services->bridgeManager(),
                                                          .configuration = services->appConfiguration(),
                                                          .networkLogger = services->networkLogger()};
            WebViewCoordinator::useAuthManager(coordinator, services->authManager());
            // The web view always lives in the application's one network session: the one whose
            // data sign-out clears.
            return Gtk::make_managed<PelkWebView>(PelkWebView::Collaborators{
                .bridgeManager = services->bridgeManager(),
                .configuration = services->appConfiguration(),
                .keychain = services->keychainService(),
                .coordinator = WebViewCoordinator::withDesktopDefaults(std::move(coordinator)),
                .dataStore = desktop::WebKitDataStore::application(),
                .clock = services->clock(),
                .appearance = Gtk::Settings::get_default(),
                .warmView = warmView.lock()});
          },
      .makeSidebar = [sidebarState] { return Gtk::make_managed<SidebarView>(sidebarState); },
  });
}

void PelkDesktopApp::onLaunch() {
  // Notification authorisation: the desktop's notification service grants it, nothing to ask.
  // The validation runs as its own main-actor task, so the configuration load below, which holds
  // the main thread, ends before it begins.
  core::spawn(core::mainExecutor(), [weakServices = std::weak_ptr<AppServices>(services_)]() -> core::awaitable<void> {
    const auto services = weakServices.lock();
    if (!services) co_return;
    const auto manager = services->mpdServiceManager();
    co_await manager->validatePlist();
  });
  services_->mpdConfigManager()->loadConfig();
}

void PelkDesktopApp::applyAppearance() {
  if (!appearance_) return;
  const std::string mode = settings_->get<std::string>(appearanceModeKey).value_or("system");
  appearance_->setPreferredColorScheme(colorScheme(mode));
}

void PelkDesktopApp::settingChanged(const std::string& key) {
  if (key == appearanceModeKey) applyAppearance();
}

void PelkDesktopApp::showSettings() {
  if (!settingsWindow_) {
    settingsWindow_ = std::make_unique<Gtk::Window>();
    settingsWindow_->set_name("settings");
    settingsWindow_->set_title("Settings");
    settingsWindow_->set_resizable(false);
    settingsWindow_->set_hide_on_close(true);
    // Each pane is made the first time its tab is shown (see SettingsView).
    settingsWindow_->set_child(*Gtk::make_managed<SettingsView>(SettingsView::Collaborators{
        .settings = settings_, .apiClient = services_->pelkAPIClient(),
        .makeAudioVideoPane =
            [settings = settings_] {
              return Gtk::make_managed<AudioVideoSettingsView>(std::make_shared<AudioVideoSettingsViewModel>(
                  std::make_shared<desktop::GStreamerCaptureDeviceProvider>(), settings));
            },
        .makeSyncPane =
            [services = services_] {
              return Gtk::make_managed<SyncSettingsView>(
                  SyncSettingsViewModel::Collaborators{.settings = services->settings(),
                                                       .configManager = services->mpdConfigManager(),
                                                       .serviceManager = services->mpdServiceManager(),
                                                       .rpcClient = std::make_shared<MPDRPCClient>(),
                                                       .clock = services->clock()});
            },
        .openURL = {}}));
  }
  if (!settingsWindow_->get_application()) add_window(*settingsWindow_);
  settingsWindow_->present();
}

void PelkDesktopApp::quitApplication() {
  // Hiding takes each window out of the application first, so none outlives the main loop
  // half-attached.
  for (Gtk::Window* window : get_windows()) window->hide();
  quit();
}

void PelkDesktopApp::on_shutdown() {
  settingsConnection_.disconnect();
  warmViewRelease_.disconnect();
  warmView_.reset();
  menuBarExtra_.reset();
  checkForUpdatesView_.reset();
  updateChecker_.reset();
  settingsWindow_.reset();
  mainWindow_.reset();
  appearance_.reset();
  Gtk::Application::on_shutdown();
  // Settings are saved off the main thread: a change made just before quitting may still be
  // queued behind other blocking work, and the process store is never destroyed to save it. A
  // disk that does not answer gets a short wait, as below, not a frozen quit.
  if (!settings_->flush(quitSettingsFlushBound)) logger().error("Settings still being saved at quit");
  // So are the keychain's changes (a token refreshed just before quitting); a store that does not
  // answer gets a short wait, not a frozen quit.
  if (!services_->keychainService()->flush(quitKeychainFlushBound)) {
    logger().error("Keychain changes still on their way to the Secret Service at quit");
  }
  // So are the sync configuration and the hand-off file; a disk that does not answer holds the
  // quit no longer than the bound.
  if (!services_->fileWriter()->flush(quitFileWriteBound)) logger().error("Files still being written at quit");
}

}  // namespace pelk
