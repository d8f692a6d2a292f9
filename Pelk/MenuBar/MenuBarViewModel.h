#pragma once

#include <sigc++/signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/CollabSession.h"
#include "Pelk/Core/Space.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Published.h"

namespace pelk {

class AuthManager;

// The menu-bar model: one per process, made when the application first builds its scenes.
//
// Of its duties it so far has the one the backend picker relies on: it observes
// "backendConfigurationChanged" on the notification centre it is given and, for each post,
// starts a main-actor task that clears its own state, has the authentication manager clear the
// old backend's session and check the stored session again, and then refreshes. The polling,
// the other observers and the requests arrive with the menu-bar subsystem.
//
// Thread-safety: main actor only. Tasks it starts hold it only through a token it owns, so a
// task that outlives it stops at its next step.
class MenuBarViewModel {
 public:
  struct Collaborators {
    std::shared_ptr<AuthManager> authManager;  // the backend change's clearing and session check
    core::NotificationCenter* notifications = &core::NotificationCenter::defaultCenter();
  };

  // Registers the observer of "backendConfigurationChanged" on the main executor.
  explicit MenuBarViewModel(Collaborators collaborators);
  virtual ~MenuBarViewModel();
  MenuBarViewModel(const MenuBarViewModel&) = delete;
  MenuBarViewModel& operator=(const MenuBarViewModel&) = delete;

  // The unread count of the user's share notifications.
  core::Published<std::int64_t> unreadCount{0};
  core::Published<std::optional<std::string>> orgId;
  core::Published<std::optional<std::string>> orgSlug;
  core::Published<std::optional<std::string>> currentAccountId;
  core::Published<std::vector<Space>> spaces;
  core::Published<std::vector<CollabSession>> activeSessions;

  // True when an in-progress collab session has at least one human participant still in it.
  bool hasActiveHumanSessions() const;

  // Told after any published field changes, so views that read computed members redraw too.
  sigc::signal<void()>& objectDidChange() noexcept { return objectDidChange_; }

  // The observer of "backendConfigurationChanged": starts the task described above.
  void handleBackendConfigurationChanged();

  // Forgets everything that belonged to the old backend: organisation, account, lists, unread.
  void resetState();

  // Fetches what the menu bar shows. Virtual: tests watch when it runs.
  virtual core::awaitable<void> refresh();

 private:
  const std::shared_ptr<AuthManager> authManager_;
  // Expires with the model; the tasks it starts check it after each wait.
  const std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
  sigc::signal<void()> objectDidChange_;
  core::NotificationCenter::Observer backendObserver_;
};

}  // namespace pelk
