// Browser sign-in: the sign-in address, the session's completion and the callback.
#include <glib.h>

#include <map>
#include <string>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/URL.h"

namespace pelk {
namespace {

// The query items the callback carries: the first item of each name, absent when that item has no
// value.
struct CallbackItems {
  std::optional<std::string> token;
  std::optional<std::string> refreshToken;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<std::string> refreshExpiresAt;
};

// Reads the address (not resolved against anything) and its query. Nothing when it is no URL.
std::optional<CallbackItems> parseCallback(const std::string& url) {
  const auto parsed = core::URL::parseEncoded(url);
  if (!parsed) return std::nullopt;
  // The first item of each name, with its value or none.
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  for (auto& item : parsed->queryItems()) {
    // An empty value, or one that is not UTF-8 text, counts as no value.
    if (item.value && (item.value->empty() ||
                       !g_utf8_validate(item.value->data(), static_cast<gssize>(item.value->size()), nullptr))) {
      item.value.reset();
    }
    values.emplace(std::move(item.name), std::move(item.value));  // keeps the first of each name
  }
  auto take = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : found->second;
  };
  return CallbackItems{take("token"), take("refreshToken"), take("email"), take("displayName"),
                       take("refreshExpiresAt")};
}

}  // namespace

void AuthManager::signIn() {
  PELK_ASSERT_MAIN();
  authState = AuthState::signingIn;
  settings_->set(suppressDevCLIImportKey, false);

  const std::string address = configuration_->webAppURL() + "/api/v1/desktop-login";
  if (!core::URL::parse(address)) {
    log_.error("Failed to construct auth URL");
    authState = AuthState::signedOut;
    return;
  }

  auto session = std::make_shared<desktop::WebAuthenticationSession>();
  std::weak_ptr<AuthManager> weakSelf = weak_from_this();
  std::weak_ptr<desktop::WebAuthenticationSession> weakSession = session;
  const std::uint64_t generation = sessionGeneration_;
  session->setPresentationContextProvider([weakSelf](const desktop::WebAuthenticationSession& s) -> Gtk::Window* {
    auto self = weakSelf.lock();
    return self ? self->presentationAnchor(s) : nullptr;
  });
  auto completion = [weakSelf, weakSession, generation](std::optional<std::string> callbackURL,
                                                        std::optional<desktop::WebAuthenticationSession::Error> error) {
    core::spawn(core::mainExecutor(), [weakSelf, weakSession, generation, callbackURL = std::move(callbackURL),
                                       error = std::move(error)]() -> core::awaitable<void> {
      auto self = weakSelf.lock();
      if (!self) co_return;
      co_await self->completeSignIn(weakSession, generation, callbackURL, error);
      self->checkAgainAfterSignIn();
    });
  };
  // A session held before is let go, not cancelled: it keeps itself alive until it ends.
  activeAuthSession_ = session;
  // A started session always completes (this manager never cancels one), never inside start();
  // its completion counts it off.
  if (session->start(address, std::string(callbackScheme), std::move(completion))) ++signInsUnderWay_;
}

core::awaitable<void> AuthManager::completeSignIn(std::weak_ptr<desktop::WebAuthenticationSession> session,
                                                  std::uint64_t generation, std::optional<std::string> callbackURL,
                                                  std::optional<desktop::WebAuthenticationSession::Error> error) {
  PELK_ASSERT_MAIN();
  auto self = shared_from_this();
  // Under way until this ends, whichever way: session checks asked for meanwhile are dropped.
  struct Completed {
    AuthManager& manager;
    ~Completed() {
      --manager.signInsUnderWay_;
      ++manager.signInsCompleted_;
    }
  } completed{*this};
  if (generation != sessionGeneration_) {
    // Signed out or switched backend while the browser was open: this sign-in belongs to a
    // session that no longer exists.
    if (activeAuthSession_ && activeAuthSession_ == session.lock()) activeAuthSession_.reset();
    log_.info("Ignoring a sign-in that completed after its session ended");
    co_return;
  }
  activeAuthSession_.reset();
  if (error) {
    if (error->code == desktop::WebAuthenticationSession::canceledLogin) {
      log_.info("User cancelled sign-in");
    } else {
      log_.error("Auth session error: %s", error->localizedDescription);
    }
    authState = AuthState::signedOut;
    co_return;
  }
  if (callbackURL) co_await handleCallback(std::move(*callbackURL));
}

core::awaitable<void> AuthManager::handleCallback(std::string callbackURL) {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self, callbackURL] { return self->handleCallback(callbackURL); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  const auto items = parseCallback(callbackURL);
  if (!items) {
    log_.error("Invalid callback URL");
    authState = AuthState::signedOut;
    co_return;
  }
  if (!items->token) {
    log_.error("No token in callback URL");
    authState = AuthState::signedOut;
    co_return;
  }
  // A new session: whatever an earlier one still has in flight must not touch it.
  ++sessionGeneration_;
  const std::uint64_t generation = sessionGeneration_;
  // Whoever waited for a Secret Service to appear: this sign-in decides now.
  storeWatch_.reset();
  // Signing in is the user asking to use the keychain again: a locked one is unlocked now,
  // asking the user without holding up the main thread, before anything is saved (the saves
  // themselves never ask, so into a locked keychain they would all fail), and a store without a
  // collection for new items is asked to make one. A store that does not say whether it is
  // locked is not waited for: the session holds in memory, and the saves reach the store once it
  // answers.
  const desktop::SecretStore::UnlockOutcome unlock =
      co_await unlockKeychain(desktop::SecretStore::UnlockPurpose::save);
  if (generation != sessionGeneration_) {
    log_.info("Ignoring a sign-in that completed after its session ended");
    co_return;
  }
  using Unlock = desktop::SecretStore::UnlockOutcome::Kind;
  if (unlock.kind == Unlock::noAnswer) log_.error("Keychain did not answer, sign-in saved when it does");
  if (unlock.kind == Unlock::dismissed || unlock.kind == Unlock::failed) {
    if (unlock.kind == Unlock::dismissed) {
      log_.error("Keychain stayed locked, sign-in not saved");
    } else {
      log_.error("Keychain stayed locked, sign-in not saved: %{public}s", unlock.message);
    }
    authState = AuthState::signedOut;
    co_return;
  }
  keychain_->save(tokenKey, *items->token);
  if (items->refreshToken) keychain_->save(refreshTokenKey, *items->refreshToken);
  if (items->email) {
    keychain_->save(emailKey, *items->email);
    userEmail = items->email;
  }
  if (items->displayName) {
    keychain_->save(displayNameKey, *items->displayName);
    userDisplayName = items->displayName;
  }
  if (items->refreshExpiresAt) keychain_->save(refreshExpiresAtKey, *items->refreshExpiresAt);
  settings_->set(suppressDevCLIImportKey, false);
  authState = AuthState::authenticated;
  const std::string who = items->email.value_or("unknown");
  log_.info("Authentication successful for: %s", who);
  bridge_->sendAuthToken(*items->token);
  scheduleProactiveRefresh();
  writeCLIAuthFile();
}

}  // namespace pelk
