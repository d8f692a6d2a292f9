#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/LibsecretStore.h"

namespace pelk::test {

// What a client started by a test finds: settings that point it at the fake service, and the
// signed-in session it keeps in the Secret Service.
//
// Thread-safety: the test thread (the session's calls block on the Secret Service).

// Writes the settings file `settingsFile` (its folder made where missing) so that the client uses
// the "local" backend: the fake service on `port`.
inline void pointAtFakeService(const std::filesystem::path& settingsFile, std::uint16_t port) {
  std::filesystem::create_directories(settingsFile.parent_path());
  std::ofstream(settingsFile) << "{ \"backendTarget\": \"local\", \"devServerPort\": " << port << " }\n";
}

// Stores the session as the client keeps one: both tokens, and the user's email and name (Ada's).
inline ::testing::AssertionResult storeSession(const std::string& accessToken, const std::string& refreshToken) {
  desktop::LibsecretStore secrets;
  for (const auto& [key, value] : {std::pair{AuthManager::tokenKey, accessToken},
                                   {AuthManager::refreshTokenKey, refreshToken},
                                   {AuthManager::emailKey, std::string("ada@example.com")},
                                   {AuthManager::displayNameKey, std::string("Ada")}}) {
    if (!secrets.store(KeychainService::defaultService, key, value).ok()) {
      return ::testing::AssertionFailure() << "the Secret Service did not store " << key;
    }
  }
  return ::testing::AssertionSuccess();
}

// Removes what storeSession stored.
inline void clearSession() {
  desktop::LibsecretStore secrets;
  for (const std::string& key :
       {AuthManager::tokenKey, AuthManager::refreshTokenKey, AuthManager::emailKey, AuthManager::displayNameKey}) {
    secrets.clear(KeychainService::defaultService, key);
  }
}

}  // namespace pelk::test
