#pragma once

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
#include "Tests/Support/Desktop/ApplicationWebData.h"
#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// The composition root of a test's own application, over the real peers a user meets (the
// Secret Service and the notification server of the headless wrapper's bus, the runtime's clock
// and URL session, the application's one WebKit network session) but with the settings store the
// test hands in. The network session is the process's, as the views' is (see
// applicationWebDataStore: it outlives the test, in folders of the process's own), so that a
// sign-out clears what the page used. The Secret Service is reached through a store that fails the
// test when a blocking call, or a blocking step inside one, is made on the main thread. Nothing is
// installed as the shared instances. `home` is the test's, whose folders the environment names
// for the services' files while the test runs.
// `adjust`, when given, swaps peers before the services are made (a private notification server,
// fake live updates).
inline std::shared_ptr<AppServices> makeTestAppServices(
    [[maybe_unused]] const TemporaryHome& home, std::shared_ptr<core::SettingsStore> settings,
    const std::function<void(AppServices::Platform&)>& adjust = nullptr) {
  // Made now, before the application's start asks for it in the test's home.
  const std::shared_ptr<desktop::WebKitDataStore> webData = applicationWebDataStore();
  AppServices::Platform platform{
      .settings = std::move(settings),
      .clock = core::Clock::shared(),
      .urlSession = core::URLSession::shared(),
      .secretStore = MainThreadGuardedSecretStore::overLibsecret(),
      .notifications = std::make_shared<desktop::DesktopNotifications>(),
      .webDataStore = [webData]() -> std::shared_ptr<desktop::WebDataStore> { return webData; },
      .fileWriter = std::make_shared<core::BackgroundFileWriter>(core::blockingExecutor()),
  };
  if (adjust) adjust(platform);
  return std::make_shared<AppServices>(std::move(platform));
}

}  // namespace pelk::test
