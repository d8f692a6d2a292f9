/*
 * Builds the card for a share the user sent and handles its bin button. The constructor lays out a
 * top row (the base card's button beside the bin), then the read receipt, then a reaction bar
 * whose emoji handler does nothing. update() stores the item and refreshes the summary, receipt
 * and reaction groups from it. The bin asks for confirmation and spawns a task on the main
 * executor that calls the model's unshare only if the answer is yes.
 */
#include "Pelk/MenuBar/SharedByYouNotificationCard.h"

#include <memory>
#include <optional>
#include <utility>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

// Holding the model by shared_ptr keeps it alive through the wait. A "no" ends the task without
// calling the model at all.
core::awaitable<void> unshareIfConfirmed(std::shared_ptr<MenuBarViewModel> model, core::awaitable<bool> asking,
                                         std::string orgId, ShareNotificationItem item) {
  const bool confirmed = co_await std::move(asking);
  if (!confirmed) co_return;
  core::awaitable<void> unsharing = model->unshare(std::move(orgId), std::move(item));
  co_await std::move(unsharing);
}

}  // namespace

SharedByYouNotificationCard::SharedByYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                                                         UnshareConfirmation confirmUnshare)
    : NotificationCard(viewModel, std::move(openWindow), &MenuBarViewModel::openSharedNotification),
      confirmUnshare_(std::move(confirmUnshare)),
      reactions_(false, [](ReactionEmoji) {}) {
  add_css_class("menu-bar-card-shared");

  top_.add_css_class("menu-bar-card-row");
  top_.set_valign(Gtk::Align::START);
  button_.set_hexpand(true);
  top_.append(button_);

  delete_.set_icon_name("com.pelk.desktop.trash-symbolic");
  delete_.set_has_frame(false);
  delete_.set_valign(Gtk::Align::START);
  delete_.add_css_class("menu-bar-unshare");
  delete_.set_tooltip_text("Unshare");
  delete_.signal_clicked().connect(sigc::mem_fun(*this, &SharedByYouNotificationCard::unshare));
  top_.append(delete_);
  append(top_);
  append(receipt_);
  append(reactions_);
}

void SharedByYouNotificationCard::update(const ShareNotificationItem& item,
                                         std::chrono::system_clock::time_point now) {
  // The card keeps its own copy, so the bin can later name and unshare the item without reading
  // the model's list again.
  notification_ = item;
  summary_.update(NotificationSummary::Content{
      .name = shownName(item.target),
      .timeAgo = ShareNotificationItem::relativeTimeText(item.createdAt, now).value_or(""),
      .title = item.title,
      .message = item.message,
      .detailText = item.body,
      .isEmphasized = true,
  });
  receipt_.update(item, now);
  const std::vector<ShareNotificationReactionGroup> groups = item.reactionGroups(viewModel_.currentAccountId.get());
  reactions_.update(groups);
  // The bar should be hidden exactly when there are no groups; visibility is set only when it
  // differs, so an unchanged card is left alone.
  if (reactions_.get_visible() == groups.empty()) reactions_.set_visible(!groups.empty());
}

void SharedByYouNotificationCard::unshare() {
  // The bin does nothing without an organisation id or a confirmation callback.
  const std::optional<std::string> orgId = viewModel_.orgId.get();
  if (!orgId || !confirmUnshare_) return;
  // The task needs the model as a shared_ptr; if the model is not (or no longer) owned by one, the
  // click is ignored.
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::awaitable<bool> asking = confirmUnshare_(notification_.title, shownName(notification_.target));
  core::spawn(core::mainExecutor(),
              [model, asking = std::move(asking), orgId = *orgId, item = notification_]() mutable {
                return unshareIfConfirmed(model, std::move(asking), orgId, item);
              });
}

}  // namespace pelk
