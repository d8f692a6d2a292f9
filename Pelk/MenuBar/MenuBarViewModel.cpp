#include "Pelk/MenuBar/MenuBarViewModel.h"

#include <string>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

MenuBarViewModel::MenuBarViewModel(Collaborators collaborators)
    : authManager_(std::move(collaborators.authManager)) {
  const auto changed = [this](const auto&) { objectDidChange_.emit(); };
  unreadCount.didChange().connect(changed);
  orgId.didChange().connect(changed);
  orgSlug.didChange().connect(changed);
  currentAccountId.didChange().connect(changed);
  spaces.didChange().connect(changed);
  activeSessions.didChange().connect(changed);
  backendObserver_ =
      collaborators.notifications->addObserver(std::string(AppNotificationName::backendConfigurationChanged),
                                               core::mainExecutor(), [this] { handleBackendConfigurationChanged(); });
}

// The observer goes first, so that no post reaches a model being destroyed.
MenuBarViewModel::~MenuBarViewModel() { backendObserver_.reset(); }

bool MenuBarViewModel::hasActiveHumanSessions() const { return false; }

void MenuBarViewModel::handleBackendConfigurationChanged() {
  core::spawn(core::mainExecutor(),
              [self = this, alive = std::weak_ptr<int>(lifetime_), auth = authManager_]() -> core::awaitable<void> {
                if (alive.expired()) co_return;
                self->resetState();
                co_await auth->handleBackendChange();
                if (alive.expired()) co_return;
                co_await self->refresh();
              });
}

void MenuBarViewModel::resetState() {
  orgId = std::nullopt;
  orgSlug = std::nullopt;
  currentAccountId = std::nullopt;
  spaces.set({});
  activeSessions.set({});
  unreadCount = 0;
}

core::awaitable<void> MenuBarViewModel::refresh() {
  // The menu bar's own data (organisation, spaces, sessions, share notifications) comes with the
  // menu-bar subsystem; until then there is nothing to fetch.
  co_return;
}

}  // namespace pelk
