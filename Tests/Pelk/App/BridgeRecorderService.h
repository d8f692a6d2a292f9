#pragma once

#include <cstdint>

#include "Pelk/Account/AuthManager.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Fakes/WebAppPages.h"

namespace pelk::test {

// The fake service as a signed-in client meets it in the app tests: the sample data, "token-1"
// and "refresh-1" the tokens it accepts, and the bridge recorder as the web application's page
// (it keeps what the client hands it); and the settings that point the client there (the "local"
// backend, no session taken over from the command-line tool). The session itself is the test's
// to store.
inline void serveBridgeRecorder(fakes::FakeService& service, core::SettingsStore& settings) {
  service.setData(fakes::FakeAPIData::sample());
  service.setAccessToken("token-1");
  service.setRefreshToken("refresh-1");
  service.setReply("GET", "/welcome",
                   fakes::ScriptedReply::text(200, *fakes::WebAppPages::page("/bridge-recorder"), "text/html"));
  settings.set("backendTarget", "local");
  settings.set("devServerPort", static_cast<std::int64_t>(service.port()));
  settings.set(AuthManager::suppressDevCLIImportKey, true);
}

}  // namespace pelk::test
