#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Pelk/MenuBar/KeyedChildren.h"
#include "Pelk/MenuBar/PanelSize.h"
#include "Pelk/MenuBar/SharedByYouNotificationCard.h"

namespace pelk {

class MenuBarViewModel;

// The panel's "Shared" tab: a card per share the user sent, in the model's order, or "Nothing
// shared yet". Follows the model live, keeping each card (by item id) across changes.
//
// Thread-safety: main thread only (GTK).
class SharedByYouTabContent : public Gtk::Box {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `confirmUnshare` asks before a share is taken back (the panel routes it through the model).
  SharedByYouTabContent(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                        SharedByYouNotificationCard::UnshareConfirmation confirmUnshare,
                        Now now = &std::chrono::system_clock::now);

  std::vector<SharedByYouNotificationCard*> cards() const { return cards_.shown(); }
  Gtk::Label& emptyLabel() noexcept { return empty_; }

 private:
  void rebuild();

  MenuBarViewModel& viewModel_;
  const std::function<void()> openWindow_;
  const SharedByYouNotificationCard::UnshareConfirmation confirmUnshare_;
  const Now now_;
  Gtk::Label empty_{"Nothing shared yet"};
  KeyedChildren<SharedByYouNotificationCard> cards_{*this, PanelSize::maxContentHeight, [this] { rebuild(); }};
};

}  // namespace pelk
