/*
 * Builds the For You tab: a header with the unread count and a mark-all-read button, an empty
 * label and a card list. rebuild() reads the model's notifications, unread count and current
 * account and hands the list to KeyedChildren, which reuses cards by id; it runs at construction,
 * on each of those three changes, and again when KeyedChildren has more cards to add after a
 * frame. Marking all read is spawned on the model and not awaited.
 */
#include "Pelk/MenuBar/ForYouTabContent.h"

#include <memory>
#include <optional>
#include <utility>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

// Holds the model by shared_ptr for the whole call.
core::awaitable<void> markAllReadIn(std::shared_ptr<MenuBarViewModel> model, std::string orgId) {
  core::awaitable<void> marking = model->markAllRead(std::move(orgId));
  co_await std::move(marking);
}

}  // namespace

ForYouTabContent::ForYouTabContent(MenuBarViewModel& viewModel, std::function<void()> openWindow, Now now)
    : Gtk::Box(Gtk::Orientation::VERTICAL), viewModel_(viewModel), openWindow_(std::move(openWindow)), now_(std::move(now)) {
  add_css_class("menu-bar-for-you");

  header_.add_css_class("menu-bar-feed-header");
  unread_.add_css_class("menu-bar-unread-count");
  unread_.set_hexpand(true);
  unread_.set_halign(Gtk::Align::START);
  header_.append(unread_);
  markAllRead_.set_label("Mark all read");
  markAllRead_.set_has_frame(false);
  markAllRead_.add_css_class("menu-bar-mark-all-read");
  markAllRead_.signal_clicked().connect(sigc::mem_fun(*this, &ForYouTabContent::markAllRead));
  header_.append(markAllRead_);
  append(header_);

  empty_.add_css_class("menu-bar-empty");
  empty_.set_halign(Gtk::Align::START);
  append(empty_);
  list_.add_css_class("menu-bar-cards");
  append(list_);

  viewModel_.notifications.didChange().connect(sigc::hide(sigc::mem_fun(*this, &ForYouTabContent::rebuild)));
  viewModel_.unreadCount.didChange().connect(sigc::hide(sigc::mem_fun(*this, &ForYouTabContent::rebuild)));
  // The user's own reactions are highlighted.
  viewModel_.currentAccountId.didChange().connect(sigc::hide(sigc::mem_fun(*this, &ForYouTabContent::rebuild)));
  rebuild();
}

void ForYouTabContent::rebuild() {
  const std::int64_t unread = viewModel_.unreadCount.get();
  // The header, button included, is shown only with at least one unread share; the label text is
  // set either way.
  header_.set_visible(unread >= 1);
  unread_.set_text(std::to_string(unread) + " unread");

  const std::vector<ShareNotificationItem>& items = viewModel_.notifications.get();
  // Read once, so every card in this pass measures from the same instant.
  const auto now = now_();
  // Shown first: the cards go to a shown list.
  empty_.set_visible(items.empty());
  list_.set_visible(!items.empty());
  // A visible header's height counts against the first screenful, so fewer cards are made before
  // the next frame.
  cards_.show(
      items, [this] { return std::make_unique<ForYouNotificationCard>(viewModel_, openWindow_); },
      [now](ForYouNotificationCard& card, const ShareNotificationItem& item) { card.update(item, now); },
      header_.get_visible() ? naturalHeight(header_) : 0);
}

void ForYouTabContent::markAllRead() {
  const std::optional<std::string> orgId = viewModel_.orgId.get();
  // Nothing to mark, or no organisation to mark it in: no task.
  if (viewModel_.unreadCount.get() < 1 || !orgId) return;
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::spawn(core::mainExecutor(), [model, orgId = *orgId] { return markAllReadIn(model, orgId); });
}

}  // namespace pelk
