#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Pelk/MenuBar/ForYouNotificationCard.h"
#include "Pelk/MenuBar/KeyedChildren.h"
#include "Pelk/MenuBar/PanelSize.h"

namespace pelk {

class MenuBarViewModel;

// The panel's "For You" tab: "N unread" with "Mark all read" while the service counts unread
// shares, then a card per share addressed to the user, in the model's order, or "No
// notifications". Follows the model live, keeping each card (by item id) across changes.
//
// Thread-safety: main thread only (GTK).
class ForYouTabContent : public Gtk::Box {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `now` gives the instant the cards' times are measured against.
  ForYouTabContent(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                   Now now = &std::chrono::system_clock::now);

  // The cards in the order shown.
  std::vector<ForYouNotificationCard*> cards() const { return cards_.shown(); }
  Gtk::Box& header() noexcept { return header_; }
  Gtk::Label& unreadLabel() noexcept { return unread_; }
  Gtk::Button& markAllReadButton() noexcept { return markAllRead_; }
  Gtk::Label& emptyLabel() noexcept { return empty_; }

 private:
  void rebuild();
  void markAllRead();

  MenuBarViewModel& viewModel_;
  const std::function<void()> openWindow_;
  const Now now_;
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
  Gtk::Label unread_;
  Gtk::Button markAllRead_;
  Gtk::Label empty_{"No notifications"};
  Gtk::Box list_{Gtk::Orientation::VERTICAL};
  KeyedChildren<ForYouNotificationCard> cards_{list_, PanelSize::maxContentHeight, [this] { rebuild(); }};
};

}  // namespace pelk
