#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include <chrono>
#include <functional>

#include "Pelk/MenuBar/DesktopReactionBar.h"
#include "Pelk/MenuBar/NotificationSummary.h"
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
class ForYouNotificationCard : public Gtk::Box {
 public:
  ForYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow);

  // Shows `item` with its times as of `now`, and its reactions as the model's current account sees them.
  void update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now);

  const ShareNotificationItem& notification() const noexcept { return notification_; }
  bool isHovered() const noexcept { return isHovered_; }
  void setHovered(bool hovered);

  // The parts a user presses or sees, for the tests.
  Gtk::Button& openButton() noexcept { return button_; }
  Gtk::Widget& unreadDot() noexcept { return dot_; }
  Gtk::Image& icon() noexcept { return icon_; }
  NotificationSummary& summary() noexcept { return summary_; }
  DesktopReactionBar& reactionBar() noexcept { return reactions_; }

 private:
  void open();
  void react(ReactionEmoji emoji);

  MenuBarViewModel& viewModel_;
  const std::function<void()> openWindow_;
  ShareNotificationItem notification_;
  bool isHovered_ = false;

  Gtk::Button button_;
  Gtk::Box row_{Gtk::Orientation::HORIZONTAL};
  Gtk::Box dot_;
  Gtk::Image icon_;
  NotificationSummary summary_;
  DesktopReactionBar reactions_;
};

}  // namespace pelk
