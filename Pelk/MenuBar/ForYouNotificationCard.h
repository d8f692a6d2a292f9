#pragma once

#include <gtkmm/box.h>

#include <chrono>
#include <functional>

#include "Pelk/MenuBar/DesktopReactionBar.h"
#include "Pelk/MenuBar/NotificationCard.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"

namespace pelk {

class MenuBarViewModel;

// A share addressed to the user: an unread dot, who shared what and when, and the reactions, which
// the user can add to or take back. A click opens the shared resource in the main window (and marks
// an unread share read); the model does the work, in tasks the card does not wait for.
//
// A card belongs to one item id for its life; update() gives it that item's latest values and
// touches only what changed, so hover survives a refresh.
//
// Thread-safety: main thread only (GTK).
class ForYouNotificationCard : public NotificationCard {
 public:
  ForYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow);

  // Shows `item` with its times as of `now`, and its reactions as the model's current account sees them.
  void update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now);

  // The parts a user presses or sees, for the tests.
  Gtk::Widget& unreadDot() noexcept { return dot_; }
  DesktopReactionBar& reactionBar() noexcept { return reactions_; }

 private:
  void react(ReactionEmoji emoji);

  Gtk::Box dot_;
  DesktopReactionBar reactions_;
};

}  // namespace pelk
