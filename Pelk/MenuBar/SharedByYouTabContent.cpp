/*
 * Keeps the Shared tab in step with the model. The constructor connects rebuild() to changes of
 * the shared-by-you list and of the current account. rebuild() hands the list to the keyed card
 * container, which reuses or creates a card per item and updates each one.
 */
#include "Pelk/MenuBar/SharedByYouTabContent.h"

#include <utility>

#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

SharedByYouTabContent::SharedByYouTabContent(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                                             SharedByYouNotificationCard::UnshareConfirmation confirmUnshare, Now now)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      viewModel_(viewModel),
      openWindow_(std::move(openWindow)),
      confirmUnshare_(std::move(confirmUnshare)),
      now_(std::move(now)) {
  add_css_class("menu-bar-cards");
  add_css_class("menu-bar-shared");
  empty_.add_css_class("menu-bar-empty");
  empty_.set_halign(Gtk::Align::START);
  append(empty_);
  viewModel_.sharedByYouNotifications.didChange().connect(
      sigc::hide(sigc::mem_fun(*this, &SharedByYouTabContent::rebuild)));
  // The account id matters here because each card marks a reaction group as the user's by
  // comparing reactions against that id.
  viewModel_.currentAccountId.didChange().connect(sigc::hide(sigc::mem_fun(*this, &SharedByYouTabContent::rebuild)));
  rebuild();
}

void SharedByYouTabContent::rebuild() {
  // One clock reading serves the whole rebuild, so every card's relative time is measured from the
  // same instant.
  const auto now = now_();
  const std::vector<ShareNotificationItem>& items = viewModel_.sharedByYouNotifications.get();
  cards_.show(
      items,
      [this] { return std::make_unique<SharedByYouNotificationCard>(viewModel_, openWindow_, confirmUnshare_); },
      [now](SharedByYouNotificationCard& card, const ShareNotificationItem& item) { card.update(item, now); });
  empty_.set_visible(items.empty());
}

}  // namespace pelk
