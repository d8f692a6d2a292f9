/*
 * Shows one share addressed to the user in the NotificationCard layout, adding an unread dot
 * before the row and a reaction bar that can always react. update() stores the item and refreshes
 * the summary, unread styling and reactions; a reaction press spawns a toggle on the model with
 * the stored item.
 */
#include "Pelk/MenuBar/ForYouNotificationCard.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Pelk/MenuBar/CssClass.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

// Takes the model as a shared_ptr so it stays alive until the toggle finishes, even after the card
// is gone.
core::awaitable<void> toggleIn(std::shared_ptr<MenuBarViewModel> model, std::string orgId, ShareNotificationItem item,
                               ReactionEmoji emoji) {
  core::awaitable<void> toggling = model->toggleReaction(std::move(orgId), std::move(item), emoji);
  co_await std::move(toggling);
}

}  // namespace

ForYouNotificationCard::ForYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow)
    : NotificationCard(viewModel, std::move(openWindow), &MenuBarViewModel::openForYouNotification),
      reactions_(true, [this](ReactionEmoji emoji) { react(emoji); }) {
  dot_.add_css_class("menu-bar-unread-dot");
  dot_.set_valign(Gtk::Align::START);
  row_.prepend(dot_);
  append(button_);
  append(reactions_);
}

void ForYouNotificationCard::update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now) {
  // Kept so a later reaction sends the item as last shown.
  notification_ = item;
  const bool read = !item.isUnread();
  setCssClass(*this, "unread", !read);
  summary_.update(NotificationSummary::Content{
      .name = shownName(item.actor),
      .timeAgo = ShareNotificationItem::relativeTimeText(item.createdAt, now).value_or(""),
      .title = item.title,
      .message = item.message,
      .detailText = item.body,
      .isEmphasized = !read,
  });
  // The groups are computed for the model's current account id.
  reactions_.update(item.reactionGroups(viewModel_.currentAccountId.get()));
}

void ForYouNotificationCard::react(ReactionEmoji emoji) {
  const std::optional<std::string> orgId = viewModel_.orgId.get();
  // Without an account the model could not tell adding from taking back.
  if (!orgId || !viewModel_.currentAccountId.get()) return;
  // The locked pointer, not the reference, goes into the task; a model not owned by a shared_ptr
  // gives null and nothing is sent.
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::spawn(core::mainExecutor(),
              [model, orgId = *orgId, item = notification_, emoji] { return toggleIn(model, orgId, item, emoji); });
}

}  // namespace pelk
