#pragma once

#include <sigc++/signal.h>

#include <cstdint>

#include "Platform/Core/Published.h"

namespace pelk {

// The menu-bar model: one per process, made when the application first builds its scenes.
//
// Waiting for the menu-bar subsystem: until it arrives this holds only what the application
// shell reads (the unread count and the live-session flag) and does nothing else: no polling,
// no observers of the app notifications, no requests.
//
// Thread-safety: main actor only.
class MenuBarViewModel {
 public:
  MenuBarViewModel();
  MenuBarViewModel(const MenuBarViewModel&) = delete;
  MenuBarViewModel& operator=(const MenuBarViewModel&) = delete;

  // The unread count of the user's share notifications.
  core::Published<std::int64_t> unreadCount{0};

  // True when an in-progress collab session has at least one human participant still in it.
  bool hasActiveHumanSessions() const;

  // Told after any published field changes, so views that read computed members redraw too.
  sigc::signal<void()>& objectDidChange() noexcept { return objectDidChange_; }

 private:
  sigc::signal<void()> objectDidChange_;
};

}  // namespace pelk
