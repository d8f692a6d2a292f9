#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Pelk/App/OnFirstUse.h"
#include "Pelk/LiveUpdates/RealtimeProject.h"

namespace pelk {

class AppConfiguration;
class AuthManager;
class BridgeManager;
class NavigationState;
class KeychainService;
class MPDConfigManager;
class MPDServiceManager;
class NetworkLogger;
class NotificationPoster;
class PelkAPIClient;
class RealtimeManager;
class WindowStateManager;

namespace core {
class BackgroundFileWriter;
class Clock;
class SettingsStore;
class URLSession;
}  // namespace core

namespace desktop {
class DesktopNotifications;
class SecretStore;
class WebDataStore;
}  // namespace desktop

// The composition root: makes each of the application's services once, with its collaborators
// passed in, in the order they depend on each other. Each is made the first time it is asked for
// (the way the services were always made on first use), so a launch that only hands its
// addresses to the running instance makes none.
//
// The entry point makes one over the platform's process-wide instances and installs it as the
// services' shared() instances (installShared) for the views and the shell; tests make their own
// over parts of their own and never install.
//
// The secret store is made never to ask the user during its blocking calls (prompting off): a
// locked keychain loads as locked and refuses changes at once, instead of holding up the
// keychain's queue while its question waits; the authentication manager unlocks it
// asynchronously.
//
// Thread-safety: every member may be called from any thread, except that the main-actor services
// (BridgeManager, AuthManager, and PelkAPIClient, which holds the authentication manager) are
// first asked for on the main thread.
class AppServices {
 public:
  // The platform's pieces the services are made with.
  struct Platform {
    std::shared_ptr<core::SettingsStore> settings;                 // the per-user defaults store
    std::shared_ptr<core::Clock> clock;                            // the timers and the request times
    std::shared_ptr<core::URLSession> urlSession;                  // the token refresh, the API
    std::shared_ptr<desktop::SecretStore> secretStore;             // the keychain's items
    std::shared_ptr<desktop::DesktopNotifications> notifications;  // the notification server
    // Asked at the first use of web data (main thread), which is when WebKit's session is made.
    std::function<std::shared_ptr<desktop::WebDataStore>()> webDataStore;
    // Stands in for the application bundle: the sync daemon and the launchctl stand-in.
    std::filesystem::path helpersFolder;
    // Where the live updates connect for each backend.
    RealtimeProjects realtimeProjects = RealtimeProjects::deployment();
    // Writes the files the services keep for other programs (the sync daemon's configuration,
    // the command-line tool's hand-off file) off the main thread.
    std::shared_ptr<core::BackgroundFileWriter> fileWriter;

    // The process-wide ones: the settings store of the user's configuration folder, the shared
    // clock and URL session, the Secret Service, the session bus's notification server and the
    // application's WebKit network session; files are written on the blocking executor.
    static Platform system();
  };

  explicit AppServices(Platform platform);
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const std::shared_ptr<core::SettingsStore>& settings() const noexcept { return platform_.settings; }
  const std::shared_ptr<core::Clock>& clock() const noexcept { return platform_.clock; }
  const std::shared_ptr<core::BackgroundFileWriter>& fileWriter() const noexcept { return platform_.fileWriter; }

  std::shared_ptr<AppConfiguration> appConfiguration();
  std::shared_ptr<KeychainService> keychainService();
  std::shared_ptr<NetworkLogger> networkLogger();
  std::shared_ptr<NotificationPoster> notificationPoster();
  std::shared_ptr<MPDConfigManager> mpdConfigManager();
  std::shared_ptr<MPDServiceManager> mpdServiceManager();
  std::shared_ptr<RealtimeManager> realtimeManager();
  std::shared_ptr<BridgeManager> bridgeManager();
  std::shared_ptr<NavigationState> navigationState();
  std::shared_ptr<AuthManager> authManager();
  std::shared_ptr<PelkAPIClient> pelkAPIClient();
  std::shared_ptr<WindowStateManager> windowStateManager();

  // Makes `services` the source of every service's shared() for the rest of the process (they
  // are then never destroyed). Once per process: a second install stops it.
  static void installShared(const std::shared_ptr<AppServices>& services);

 private:
  const Platform platform_;
  OnFirstUse<AppConfiguration> appConfiguration_;
  OnFirstUse<KeychainService> keychainService_;
  OnFirstUse<NetworkLogger> networkLogger_;
  OnFirstUse<NotificationPoster> notificationPoster_;
  OnFirstUse<MPDConfigManager> mpdConfigManager_;
  OnFirstUse<MPDServiceManager> mpdServiceManager_;
  OnFirstUse<RealtimeManager> realtimeManager_;
  OnFirstUse<BridgeManager> bridgeManager_;
  OnFirstUse<NavigationState> navigationState_;
  OnFirstUse<AuthManager> authManager_;
  OnFirstUse<PelkAPIClient> pelkAPIClient_;
  OnFirstUse<WindowStateManager> windowStateManager_;
};

}  // namespace pelk
