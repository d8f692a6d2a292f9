#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "Pelk/App/AppServices.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/URLSession.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/WebKitDataStore.h"
#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// The composition root of a test's own application, over the real peers a user meets (the
// Secret Service and the notification server of the headless wrapper's bus, the runtime's clock
// and URL session) but with the settings store the test hands in and a WebKit network session in
// the test's throw-away home. The Secret Service is reached through a store that fails the test
// when a blocking call, or a blocking step inside one, is made on the main thread. Nothing is installed as the shared instances.
// `adjust`, when given, swaps peers before the services are made (a private notification server,
// fake live updates).
inline std::shared_ptr<AppServices> makeTestAppServices(
    const TemporaryHome& home, std::shared_ptr<core::SettingsStore> settings,
    const std::function<void(AppServices::Platform&)>& adjust = nullptr) {
  const std::filesystem::path data = home.dataHome() / "pelk-desktop" / "webkit";
  const std::filesystem::path cache = home.cacheHome() / "pelk-desktop" / "webkit";
  AppServices::Platform platform{
      .settings = std::move(settings),
      .clock = core::Clock::shared(),
      .urlSession = core::URLSession::shared(),
      .secretStore = MainThreadGuardedSecretStore::overLibsecret(),
      .notifications = std::make_shared<desktop::DesktopNotifications>(),
      .webDataStore =
          [data, cache] {
            return std::make_shared<desktop::WebKitDataStore>(webkit_network_session_new(data.c_str(), cache.c_str()));
          },
      .fileWriter = std::make_shared<core::BackgroundFileWriter>(core::blockingExecutor()),
  };
  if (adjust) adjust(platform);
  return std::make_shared<AppServices>(std::move(platform));
}

}  // namespace pelk::test
