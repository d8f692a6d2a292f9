#include "Pelk/MenuBar/SharedByYouNotificationCard.h"

#include <gtkmm/eventcontrollermotion.h>

#include <memory>
#include <optional>
#include <utility>

#include "Pelk/MenuBar/CssClass.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

core::awaitable<void> openIn(std::shared_ptr<MenuBarViewModel> model, MenuBarViewModel::OpenWindowAction openWindow,
                             ShareNotificationItem item) {
  core::awaitable<void> opening = model->openSharedNotification(std::move(openWindow), std::move(item));
  co_await std::move(opening);
}

core::awaitable<void> unshareIfConfirmed(std::shared_ptr<MenuBarViewModel> model, core::awaitable<bool> asking,
                                         std::string orgId, ShareNotificationItem item) {
  const bool confirmed = co_await std::move(asking);
  if (!confirmed) co_return;
  core::awaitable<void> unsharing = model->unshare(std::move(orgId), std::move(item));
  co_await std::move(unsharing);
}

std::string shownName(const std::optional<ShareNotificationPerson>& person) {
  if (!person) return "Someone";
  return person->displayName.value_or(person->email);
}

}  // namespace

SharedByYouNotificationCard::SharedByYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                                                         UnshareConfirmation confirmUnshare)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      viewModel_(viewModel),
      openWindow_(std::move(openWindow)),
      confirmUnshare_(std::move(confirmUnshare)),
      reactions_(false, [](ReactionEmoji) {}) {
  add_css_class("menu-bar-card");
  add_css_class("menu-bar-card-shared");
  set_halign(Gtk::Align::FILL);

  top_.add_css_class("menu-bar-card-row");
  top_.set_valign(Gtk::Align::START);
  row_.add_css_class("menu-bar-card-row");
  row_.set_valign(Gtk::Align::START);
  icon_.set_from_icon_name("com.pelk.desktop.doc-text-symbolic");
  icon_.add_css_class("menu-bar-card-icon");
  icon_.set_valign(Gtk::Align::START);
  row_.append(icon_);
  summary_.set_valign(Gtk::Align::START);
  row_.append(summary_);
  button_.set_child(row_);
  button_.set_has_frame(false);
  button_.set_hexpand(true);
  button_.add_css_class("menu-bar-card-button");
  button_.signal_clicked().connect(sigc::mem_fun(*this, &SharedByYouNotificationCard::open));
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

  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_enter().connect([this](double, double) { setHovered(true); });
  motion->signal_leave().connect([this] { setHovered(false); });
  add_controller(motion);
}

void SharedByYouNotificationCard::setHovered(bool hovered) {
  isHovered_ = hovered;
  setCssClass(*this, "hovered", hovered);
}

void SharedByYouNotificationCard::update(const ShareNotificationItem& item,
                                         std::chrono::system_clock::time_point now) {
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
  if (reactions_.get_visible() == groups.empty()) reactions_.set_visible(!groups.empty());
}

void SharedByYouNotificationCard::open() {
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::spawn(core::mainExecutor(),
              [model, openWindow = openWindow_, item = notification_] { return openIn(model, openWindow, item); });
}

void SharedByYouNotificationCard::unshare() {
  const std::optional<std::string> orgId = viewModel_.orgId.get();
  if (!orgId || !confirmUnshare_) return;
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::awaitable<bool> asking = confirmUnshare_(notification_.title, shownName(notification_.target));
  core::spawn(core::mainExecutor(),
              [model, asking = std::move(asking), orgId = *orgId, item = notification_]() mutable {
                return unshareIfConfirmed(model, std::move(asking), orgId, item);
              });
}

}  // namespace pelk
