#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/URLSession.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/SecretStore.h"
#include "Platform/Desktop/WebDataStore.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// The application's services made for one test, wired as the composition root wires them but
// from the test's own parts: the settings store of the test's throw-away home, a keychain over
// the test's secret store (its changes reach the store on the blocking pool, as in the
// application; its pauses before asking a silent store again wait on `keychainClock`),
// notifications on the session bus (nothing posts unless a test says so), files written on the blocking executor as the application writes them (or by the test's
// own writer). The managers come from the make functions, with the parts that differ between
// tests. The live updates talk to the deployment's projects unless a test points them at its fake
// channel service.
//
// Thread-safety: make the bridge and the authentication manager (and so the API client) on the
// main thread, as the application does.
struct TestServices {
  explicit TestServices(const TemporaryHome& home,
                        std::shared_ptr<desktop::SecretStore> secrets = std::make_shared<InMemorySecretStore>(),
                        std::shared_ptr<desktop::DesktopNotifications> notifications =
                            std::make_shared<desktop::DesktopNotifications>(),
                        RealtimeProjects realtimeProjects = RealtimeProjects::deployment(),
                        std::shared_ptr<core::BackgroundFileWriter> fileWriter = nullptr,
                        std::shared_ptr<core::Clock> keychainClock = core::Clock::shared())
      : files(fileWriter ? std::move(fileWriter)
                         : std::make_shared<core::BackgroundFileWriter>(core::blockingExecutor())),
        settings(std::make_shared<core::SettingsStore>(home.settingsFile())),
        configuration(std::make_shared<AppConfiguration>(settings)),
        keychain(std::make_shared<KeychainService>(KeychainService::defaultService, std::move(secrets),
                                                   std::move(keychainClock), core::blockingExecutor())),
        notificationPoster(std::make_shared<NotificationPoster>(std::move(notifications))),
        syncConfiguration(std::make_shared<MPDConfigManager>(files)),
        syncService(std::make_shared<MPDServiceManager>(
            MPDServiceManager::Collaborators{.poster = notificationPoster, .clock = core::Clock::shared(), .helpersFolder = {}})),
        realtime(std::make_shared<RealtimeManager>(RealtimeManager::Dependencies{
            .accessToken = [keychain = keychain] { return keychain->read(AuthManager::tokenKey); },
            .backendTarget = [configuration = configuration] { return configuration->backendTarget(); },
            .projects = std::move(realtimeProjects),
            .showNotification = [poster = notificationPoster](std::optional<std::string> identifier, std::string title,
                                                              std::string body) {
              poster->showNotification(std::move(identifier), std::move(title), std::move(body));
            }})) {}

  BridgeManager::Collaborators bridgeCollaborators() const {
    return {.settings = settings,
            .configuration = configuration,
            .keychain = keychain,
            .syncConfiguration = syncConfiguration,
            .syncService = syncService,
            .notificationPoster = notificationPoster};
  }

  std::shared_ptr<BridgeManager> makeBridge() const { return std::make_shared<BridgeManager>(bridgeCollaborators()); }

  std::shared_ptr<AuthManager> makeAuthManager(std::shared_ptr<SessionBridge> bridge,
                                               std::shared_ptr<desktop::WebDataStore> webData,
                                               std::shared_ptr<core::Clock> clock) const {
    return std::make_shared<AuthManager>(AuthManager::Collaborators{.settings = settings,
                                                                    .configuration = configuration,
                                                                    .keychain = keychain,
                                                                    .urlSession = urlSession,
                                                                    .clock = std::move(clock),
                                                                    .webDataStore = std::move(webData),
                                                                    .bridge = std::move(bridge),
                                                                    .syncService = syncService,
                                                                    .syncConfiguration = syncConfiguration,
                                                                    .realtime = realtime,
                                                                    .files = files});
  }

  std::shared_ptr<PelkAPIClient> makeAPIClient(std::shared_ptr<AuthManager> authManager,
                                               std::shared_ptr<NetworkLogger> networkLogger,
                                               std::shared_ptr<core::Clock> clock) const {
    return std::make_shared<PelkAPIClient>(PelkAPIClient::Collaborators{.configuration = configuration,
                                                                        .authManager = std::move(authManager),
                                                                        .urlSession = urlSession,
                                                                        .clock = std::move(clock),
                                                                        .networkLogger = std::move(networkLogger)});
  }

  // Reads the secret store into the keychain, as the application's start-up does, and runs the
  // main loop until it has. Not from inside a main-executor job.
  void loadKeychain() const {
    runMain([keychain = keychain]() -> core::awaitable<void> { co_await keychain->loaded(); });
  }

  // Points the configuration at the "local" backend on `port` (the fake service's).
  void useLocalBackend(std::uint16_t port) const {
    settings->set("backendTarget", "local");
    settings->set("devServerPort", port);
  }

  // Declared first: made before the services that write with it.
  const std::shared_ptr<core::BackgroundFileWriter> files;
  const std::shared_ptr<core::SettingsStore> settings;
  const std::shared_ptr<AppConfiguration> configuration;
  const std::shared_ptr<KeychainService> keychain;
  const std::shared_ptr<NotificationPoster> notificationPoster;
  const std::shared_ptr<MPDConfigManager> syncConfiguration;
  const std::shared_ptr<MPDServiceManager> syncService;
  const std::shared_ptr<RealtimeManager> realtime;
  const std::shared_ptr<core::URLSession> urlSession = std::make_shared<core::URLSession>();
};

}  // namespace pelk::test
