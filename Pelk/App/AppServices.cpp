#include "Pelk/App/AppServices.h"

#include <boost/asio/thread_pool.hpp>

#include <cassert>
#include <optional>
#include <string>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/App/DeferredWebDataStore.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/HelpersFolder.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/Core/SharedInstance.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/NavigationState.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/URLSession.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/WebDataStore.h"

namespace pelk {
namespace {

// The keychain's own thread. On the blocking pool its calls would queue behind HTTP requests that
// may take a minute, and a token saved just before the quit could miss the quit's short wait.
// Made once and never destroyed: the keychain's queue may still run on it at exit.
core::asio::any_io_executor keychainThread() {
  static auto* const pool = new core::asio::thread_pool(1);
  return core::asio::require(pool->get_executor(), core::asio::execution::blocking.never);
}

}  // namespace

AppServices::Platform AppServices::Platform::system() {
  return Platform{
      .settings = core::SettingsStore::shared(),
      .clock = core::Clock::shared(),
      .urlSession = core::URLSession::shared(),
      .secretStore = std::make_shared<desktop::LibsecretStore>(),
      .notifications = desktop::DesktopNotifications::shared(),
      .webDataStore = [] { return desktop::WebDataStore::shared(); },
      .helpersFolder = pelk::helpersFolder(),
      .fileWriter = std::make_shared<core::BackgroundFileWriter>(core::blockingExecutor()),
  };
}

AppServices::AppServices(Platform platform) : platform_(std::move(platform)) {
  assert(platform_.settings && platform_.clock && platform_.urlSession && platform_.secretStore &&
         platform_.notifications && platform_.webDataStore && platform_.fileWriter);
  // The keychain's calls to the store run one after another off the main thread: one that asked
  // the user to unlock would hold up every change behind it until the answer came. None of them
  // asks, from the start; the authentication manager unlocks asynchronously where the user is to
  // be asked (the session check, a sign-in).
  platform_.secretStore->setPromptingAllowed(false);
}

// Dependencies, lowest first: the configuration, keychain, request log and notification poster
// need only the platform; the sync and live-update services the poster; the bridge the
// configuration, keychain, sync services and poster; the authentication manager all of these
// and the bridge; the API client the authentication manager and the request log.

std::shared_ptr<AppConfiguration> AppServices::appConfiguration() {
  return appConfiguration_.get([&] { return std::make_shared<AppConfiguration>(platform_.settings); });
}

std::shared_ptr<KeychainService> AppServices::keychainService() {
  return keychainService_.get([&] {
    return std::make_shared<KeychainService>(KeychainService::defaultService, platform_.secretStore, platform_.clock,
                                             keychainThread());
  });
}

std::shared_ptr<NetworkLogger> AppServices::networkLogger() {
  return networkLogger_.get([&] { return std::make_shared<NetworkLogger>(*platform_.settings); });
}

std::shared_ptr<NotificationPoster> AppServices::notificationPoster() {
  return notificationPoster_.get([&] { return std::make_shared<NotificationPoster>(platform_.notifications); });
}

std::shared_ptr<MPDConfigManager> AppServices::mpdConfigManager() {
  return mpdConfigManager_.get([&] { return std::make_shared<MPDConfigManager>(platform_.fileWriter); });
}

std::shared_ptr<MPDServiceManager> AppServices::mpdServiceManager() {
  return mpdServiceManager_.get([&] {
    return std::make_shared<MPDServiceManager>(MPDServiceManager::Collaborators{
        .poster = notificationPoster(), .clock = platform_.clock, .helpersFolder = platform_.helpersFolder});
  });
}

std::shared_ptr<RealtimeManager> AppServices::realtimeManager() {
  return realtimeManager_.get([&] {
    return std::make_shared<RealtimeManager>(RealtimeManager::Dependencies{
        .accessToken = [keychain = keychainService()] { return keychain->read(AuthManager::tokenKey); },
        .backendTarget = [configuration = appConfiguration()] { return configuration->backendTarget(); },
        .projects = platform_.realtimeProjects,
        .showNotification =
            [poster = notificationPoster()](std::optional<std::string> identifier, std::string title, std::string body) {
              poster->showNotification(std::move(identifier), std::move(title), std::move(body));
            },
    });
  });
}

std::shared_ptr<BridgeManager> AppServices::bridgeManager() {
  return bridgeManager_.get([&] {
    return std::make_shared<BridgeManager>(BridgeManager::Collaborators{
        .settings = platform_.settings,
        .configuration = appConfiguration(),
        .keychain = keychainService(),
        .syncConfiguration = mpdConfigManager(),
        .syncService = mpdServiceManager(),
        .notificationPoster = notificationPoster(),
    });
  });
}

std::shared_ptr<NavigationState> AppServices::navigationState() {
  return navigationState_.get([&] {
    return std::make_shared<NavigationState>(NavigationState::Collaborators{.bridge = bridgeManager()});
  });
}

std::shared_ptr<AuthManager> AppServices::authManager() {
  return authManager_.get([&] {
    return std::make_shared<AuthManager>(AuthManager::Collaborators{
        .settings = platform_.settings,
        .configuration = appConfiguration(),
        .keychain = keychainService(),
        .urlSession = platform_.urlSession,
        .clock = platform_.clock,
        .webDataStore = std::make_shared<DeferredWebDataStore>(platform_.webDataStore),
        .bridge = bridgeManager(),
        .syncService = mpdServiceManager(),
        .syncConfiguration = mpdConfigManager(),
        .realtime = realtimeManager(),
        .files = platform_.fileWriter,
    });
  });
}

std::shared_ptr<PelkAPIClient> AppServices::pelkAPIClient() {
  return pelkAPIClient_.get([&] {
    return std::make_shared<PelkAPIClient>(PelkAPIClient::Collaborators{
        .configuration = appConfiguration(),
        .authManager = authManager(),
        .urlSession = platform_.urlSession,
        .clock = platform_.clock,
        .networkLogger = networkLogger(),
    });
  });
}

std::shared_ptr<WindowStateManager> AppServices::windowStateManager() {
  return windowStateManager_.get([] { return std::make_shared<WindowStateManager>(); });
}

void AppServices::installShared(const std::shared_ptr<AppServices>& services) {
  // Each provider holds the services, so they live as long as the slots: for the whole process.
  SharedInstance<AppConfiguration>::install("AppConfiguration", [services] { return services->appConfiguration(); });
  SharedInstance<KeychainService>::install("KeychainService", [services] { return services->keychainService(); });
  SharedInstance<NetworkLogger>::install("NetworkLogger", [services] { return services->networkLogger(); });
  SharedInstance<MPDConfigManager>::install("MPDConfigManager", [services] { return services->mpdConfigManager(); });
  SharedInstance<MPDServiceManager>::install("MPDServiceManager", [services] { return services->mpdServiceManager(); });
  SharedInstance<RealtimeManager>::install("RealtimeManager", [services] { return services->realtimeManager(); });
  SharedInstance<BridgeManager>::install("BridgeManager", [services] { return services->bridgeManager(); });
  SharedInstance<NavigationState>::install("NavigationState", [services] { return services->navigationState(); });
  SharedInstance<AuthManager>::install("AuthManager", [services] { return services->authManager(); });
  SharedInstance<PelkAPIClient>::install("PelkAPIClient", [services] { return services->pelkAPIClient(); });
  SharedInstance<WindowStateManager>::install("WindowStateManager",
                                              [services] { return services->windowStateManager(); });
}

}  // namespace pelk
