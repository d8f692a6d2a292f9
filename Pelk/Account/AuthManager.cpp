#include "Pelk/Account/AuthManager.h"

#include <giomm/application.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/BackendTarget.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"

namespace pelk {

std::shared_ptr<AuthManager> AuthManager::shared() {
  // Never destroyed: tasks and observers may still refer to it while the process exits.
  static const auto* instance = new std::shared_ptr<AuthManager>(std::make_shared<AuthManager>());
  return *instance;
}

AuthManager::AuthManager() : log_("com.pelk.desktop", "AuthManager"), keychain_(KeychainService::shared()) {}

AuthManager::~AuthManager() {
  if (scheduledRefreshTask_) scheduledRefreshTask_->cancel();
}

bool AuthManager::shouldImportCLITokens() const {
  if (AppConfiguration::shared()->backendTarget() != BackendTarget::local) return false;
  return !core::SettingsStore::shared()->get<bool>(suppressDevCLIImportKey).value_or(false);
}

core::awaitable<void> AuthManager::checkStoredSession() {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    co_return co_await core::runOn(core::mainExecutor(), [self] { return self->checkStoredSession(); });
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

Gtk::Window* AuthManager::presentationAnchor(const desktop::WebAuthenticationSession&) const {
  PELK_ASSERT_MAIN();
  auto application = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default());
  return application ? application->get_active_window() : nullptr;
}

}  // namespace pelk
