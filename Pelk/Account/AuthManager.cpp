#include "Pelk/Account/AuthManager.h"

#include <giomm/application.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <cassert>
#include <exception>
#include <optional>
#include <utility>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/BackendTarget.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"

namespace pelk {

std::shared_ptr<AuthManager> AuthManager::shared() { return SharedInstance<AuthManager>::get("AuthManager"); }

AuthManager::AuthManager(Collaborators collaborators)
    : log_("com.pelk.desktop", "AuthManager"),
      settings_(std::move(collaborators.settings)),
      configuration_(std::move(collaborators.configuration)),
      keychain_(std::move(collaborators.keychain)),
      urlSession_(std::move(collaborators.urlSession)),
      clock_(std::move(collaborators.clock)),
      webDataStore_(std::move(collaborators.webDataStore)),
      bridge_(std::move(collaborators.bridge)),
      syncService_(std::move(collaborators.syncService)),
      syncConfiguration_(std::move(collaborators.syncConfiguration)),
      realtime_(std::move(collaborators.realtime)),
      files_(std::move(collaborators.files)) {
  assert(settings_ && configuration_ && keychain_ && urlSession_ && clock_ && webDataStore_ && bridge_ &&
         syncService_ && syncConfiguration_ && realtime_ && files_);
}

AuthManager::~AuthManager() {
  if (scheduledRefreshTask_) scheduledRefreshTask_->cancel();
}

bool AuthManager::shouldImportCLITokens() const {
  if (configuration_->backendTarget() != BackendTarget::local) return false;
  return !settings_->get<bool>(suppressDevCLIImportKey).value_or(false);
}

core::awaitable<void> AuthManager::checkStoredSession() {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self] { return self->checkStoredSession(); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  // The items are read from the store once, off the main thread; until the store answers, the
  // window shows its loading state and goes on responding. A store that is only slow is waited
  // for: only one that answers "locked" or "nothing stored" ends in signing out. Locked, it is
  // unlocked first, asking the user.
  // A check decides anew whether to wait for the store to appear.
  storeWatch_.reset();
  storeAppearedDuringSignIn_ = false;
  const std::uint64_t generation = sessionGeneration_;
  const KeychainOpening opening = co_await openKeychainForCheck();
  if (generation != sessionGeneration_) {
    // Signed out, signed in or switched backend while the keychain was being read: that decided.
    log_.info("Session check skipped: the session changed while the keychain was being unlocked");
    co_return;
  }
  const desktop::SecretStore::UnlockOutcome& opened = opening.outcome;
  if (opened.kind != desktop::SecretStore::UnlockOutcome::Kind::unlocked) {
    if (opening.unreadable) {
      log_.error("Keychain could not be read, user is signed out: %{public}s", opened.message);
    } else if (opened.kind == desktop::SecretStore::UnlockOutcome::Kind::dismissed) {
      log_.info("Keychain stayed locked, user is signed out");
    } else {
      log_.error("Keychain stayed locked, user is signed out: %{public}s", opened.message);
    }
    authState = AuthState::signedOut;
    if (opening.unreadable) checkAgainWhenTheStoreAppears();
    co_return;
  }
  if (shouldImportCLITokens()) {
    const bool imported = co_await importCLITokens();
    if (imported) co_return;
  }
  if (!keychain_->read(tokenKey)) {
    log_.info("No stored token, user is signed out");
    authState = AuthState::signedOut;
    co_return;
  }
  userEmail = keychain_->read(emailKey);
  userDisplayName = keychain_->read(displayNameKey);
  authState = AuthState::authenticated;
  const std::string who = userEmail.get().value_or("unknown");
  log_.info("Session restored from Keychain for: %s", who);
  co_await refreshAccessToken();
}

core::awaitable<AuthManager::KeychainOpening> AuthManager::openKeychainForCheck() {
  using Loaded = KeychainService::LoadOutcome::Kind;
  using Unlock = desktop::SecretStore::UnlockOutcome::Kind;
  using Outcome = desktop::SecretStore::UnlockOutcome;
  const std::shared_ptr<KeychainService> keychain = keychain_;
  // A failure that stood before this check began (no Secret Service yet when the client started)
  // is no answer for it: the store is read again. One still under way when it began is awaited.
  if (keychain->hasStandingFailure()) keychain->load();
  KeychainService::LoadOutcome outcome = co_await keychain->loaded();
  for (;;) {
    if (outcome.kind == Loaded::loaded) co_return KeychainOpening{Outcome::unlocked()};
    if (outcome.kind == Loaded::failed) {
      // The store could not be read, even after being asked again. A token in memory is one this
      // run read from the store earlier or wrote since (a sign-in), and memory is the truth for
      // it: the session goes on from there. Without one, nothing says that no one is signed in,
      // but there is nothing to go on with either.
      if (keychain->read(tokenKey)) {
        log_.error("Keychain could not be read, going on with this run's session: %{public}s", outcome.message);
        co_return KeychainOpening{Outcome::unlocked()};
      }
      co_return KeychainOpening{Outcome::failed(outcome.message), true};
    }
    const Outcome unlock = co_await unlockKeychain(desktop::SecretStore::UnlockPurpose::read);
    if (unlock.kind == Unlock::dismissed || unlock.kind == Unlock::failed) co_return KeychainOpening{unlock};
    // Unlocked, or the store did not say (it did not answer, or its question ended unanswered when
    // the service left the bus): read the items again, waiting for the store's answer.
    keychain->load();
    outcome = co_await keychain->loaded();
    // Still locked after the user unlocked it: as good as dismissed. Still locked after a store
    // that did not answer the unlock: the user was never asked, so the unlock is asked again (of
    // the service on the bus now).
    if (outcome.kind == Loaded::locked && unlock.kind == Unlock::unlocked) {
      co_return KeychainOpening{Outcome::dismissed()};
    }
  }
}

core::awaitable<desktop::SecretStore::UnlockOutcome> AuthManager::unlockKeychain(
    desktop::SecretStore::UnlockPurpose purpose) {
  const std::shared_ptr<KeychainService> keychain = keychain_;
  try {
    co_return co_await keychain->unlock(purpose);
  } catch (const std::exception& error) {
    co_return desktop::SecretStore::UnlockOutcome::failed(error.what());
  }
}

void AuthManager::checkAgainWhenTheStoreAppears() {
  PELK_ASSERT_MAIN();
  storeWatchGeneration_ = sessionGeneration_;
  storeWatch_ = keychain_->watchStore([weakSelf = weak_from_this()] {
    const auto self = weakSelf.lock();
    if (!self || !self->storeWatch_) return;
    self->storeWatch_.reset();
    // A sign-in, a sign-out or a backend change since decided the session.
    if (self->storeWatchGeneration_ != self->sessionGeneration_) return;
    // A sign-in still waiting for its callback may bring a session, and a check now would race
    // it: its end decides. One the user cancels leaves the stored session to be read then.
    if (self->signInsUnderWay_ > 0) {
      self->storeAppearedDuringSignIn_ = true;
      return;
    }
    if (self->authState.get() != AuthState::signedOut) return;
    self->log_.info("A Secret Service appeared: checking the stored session again");
    self->checkStoredSessionInItsOwnTask();
  });
}

void AuthManager::checkAgainAfterSignIn() {
  PELK_ASSERT_MAIN();
  if (signInsUnderWay_ > 0 || !std::exchange(storeAppearedDuringSignIn_, false)) return;
  // A sign-in that brought a session, a sign-out or a backend change decided the session.
  if (storeWatchGeneration_ != sessionGeneration_ || authState.get() != AuthState::signedOut) return;
  log_.info("A Secret Service appeared during a sign-in that brought no session: checking the stored session again");
  checkStoredSessionInItsOwnTask();
}

void AuthManager::checkStoredSessionInItsOwnTask() {
  core::spawn(core::mainExecutor(),
              [self = shared_from_this()]() -> core::awaitable<void> { co_await self->checkStoredSession(); });
}

AuthManager::SignInProgress AuthManager::signInProgress() const {
  PELK_ASSERT_MAIN();
  return SignInProgress{.underWay = signInsUnderWay_ > 0, .completed = signInsCompleted_};
}

core::awaitable<void> AuthManager::checkStoredSession(SignInProgress askedAt) {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self, askedAt] { return self->checkStoredSession(askedAt); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  // The sign-in decides the session; a check now could only undo what it brings.
  if (askedAt.underWay || signInsUnderWay_ > 0) {
    log_.info("Session check skipped: a browser sign-in was under way");
    co_return;
  }
  if (signInsCompleted_ != askedAt.completed) {
    log_.info("Session check skipped: a browser sign-in completed since it was asked for");
    co_return;
  }
  co_await checkStoredSession();
}

Gtk::Window* AuthManager::presentationAnchor(const desktop::WebAuthenticationSession&) const {
  PELK_ASSERT_MAIN();
  auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default());
  return application ? application->get_active_window() : nullptr;
}

}  // namespace pelk
