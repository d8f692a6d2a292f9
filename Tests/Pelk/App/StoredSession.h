#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/LibsecretStore.h"

namespace pelk::test {

// The signed-in session a client started by a test finds in the Secret Service, as the client
// keeps one: both tokens, and the user's email and name (Ada's).
//
// Thread-safety: the test thread (each call blocks on the Secret Service).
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
