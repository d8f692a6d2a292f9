#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <chrono>
#include <functional>
#include <string>

#include "Pelk/MenuBar/DesktopReactionBar.h"
#include "Pelk/MenuBar/NotificationCard.h"
#include "Pelk/MenuBar/ReadReceiptRow.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"
#include "Platform/Core/Asio.h"

namespace pelk {

class MenuBarViewModel;

// A share the user sent: with whom, what and when, whether they read it, and the reactions it got
// (read-only). A click opens the shared resource in the main window; the bin, shown while the
// pointer is over the card, unshares after the user confirms. The model does the work, in tasks
// the card does not wait for.
//
// A card belongs to one item id for its life; update() gives it that item's latest values and
// touches only what changed, so hover survives a refresh.
//
// Thread-safety: main thread only (GTK).
class SharedByYouNotificationCard : public NotificationCard {
 public:
  // Asks whether to unshare `title` from `recipient`; true to unshare. Without one, the bin does
  // nothing.
  using UnshareConfirmation = std::function<core::awaitable<bool>(std::string title, std::string recipient)>;

  SharedByYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                              UnshareConfirmation confirmUnshare);

  void update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now);

  // The parts a user presses or sees, for the tests.
  Gtk::Button& deleteButton() noexcept { return delete_; }
  ReadReceiptRow& readReceipt() noexcept { return receipt_; }
  DesktopReactionBar& reactionBar() noexcept { return reactions_; }

 private:
  void unshare();

  const UnshareConfirmation confirmUnshare_;

  Gtk::Box top_{Gtk::Orientation::HORIZONTAL};
  Gtk::Button delete_;
  ReadReceiptRow receipt_;
  DesktopReactionBar reactions_;
};

}  // namespace pelk
