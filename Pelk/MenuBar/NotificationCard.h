#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include <functional>
#include <optional>
#include <string>

#include "Pelk/MenuBar/NotificationSummary.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"
#include "Pelk/MenuBar/ShareNotificationPerson.h"
#include "Platform/Core/Asio.h"

namespace pelk {

class MenuBarViewModel;

// What the two feed cards share: the item a card shows, its hover state, and the flat button
// (document icon and summary) that opens the item in the main window. The subclass places the
// button and adds its own parts around it.
//
// Thread-safety: main thread only (GTK).
class NotificationCard : public Gtk::Box {
 public:
  // One of the model's operations that open an item in the main window.
  using Opening = core::awaitable<void> (MenuBarViewModel::*)(std::function<void()>, ShareNotificationItem);

  const ShareNotificationItem& notification() const noexcept { return notification_; }
  bool isHovered() const noexcept { return isHovered_; }
  void setHovered(bool hovered);

  // The parts a user presses or sees, for the tests.
  Gtk::Button& openButton() noexcept { return button_; }
  Gtk::Image& icon() noexcept { return icon_; }
  NotificationSummary& summary() noexcept { return summary_; }

 protected:
  // `opening` is the model's operation that a click on the button runs for the shown item.
  NotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow, Opening opening);

  // The name a person goes by on a card: the display name, else the e-mail address.
  static std::string shownName(const std::optional<ShareNotificationPerson>& person);

  MenuBarViewModel& viewModel_;
  ShareNotificationItem notification_;
  Gtk::Button button_;
  Gtk::Box row_{Gtk::Orientation::HORIZONTAL};
  Gtk::Image icon_;
  NotificationSummary summary_;

 private:
  // Runs the opening in a task the card does not wait for.
  void open();

  const std::function<void()> openWindow_;
  const Opening opening_;
  bool isHovered_ = false;
};

}  // namespace pelk
