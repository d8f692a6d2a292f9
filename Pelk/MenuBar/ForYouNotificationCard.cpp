#include "Pelk/MenuBar/ForYouNotificationCard.h"

#include <gtkmm/eventcontrollermotion.h>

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

core::awaitable<void> openIn(std::shared_ptr<MenuBarViewModel> model, MenuBarViewModel::OpenWindowAction openWindow,
                             ShareNotificationItem item) {
  core::awaitable<void> opening = model->openForYouNotification(std::move(openWindow), std::move(item));
  co_await std::move(opening);
}

core::awaitable<void> toggleIn(std::shared_ptr<MenuBarViewModel> model, std::string orgId, ShareNotificationItem item,
                               ReactionEmoji emoji) {
  core::awaitable<void> toggling = model->toggleReaction(std::move(orgId), std::move(item), emoji);
  co_await std::move(toggling);
}

std::string shownName(const std::optional<ShareNotificationPerson>& person) {
  if (!person) return "Someone";
  return person->displayName.value_or(person->email);
}

}  // namespace

ForYouNotificationCard::ForYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      viewModel_(viewModel),
      openWindow_(std::move(openWindow)),
      reactions_(true, [this](ReactionEmoji emoji) { react(emoji); }) {
  add_css_class("menu-bar-card");
  set_halign(Gtk::Align::FILL);

  row_.add_css_class("menu-bar-card-row");
  row_.set_valign(Gtk::Align::START);
  dot_.add_css_class("menu-bar-unread-dot");
  dot_.set_valign(Gtk::Align::START);
  row_.append(dot_);
  icon_.set_from_icon_name("com.pelk.desktop.doc-text-symbolic");
  icon_.add_css_class("menu-bar-card-icon");
  icon_.set_valign(Gtk::Align::START);
  row_.append(icon_);
  summary_.set_valign(Gtk::Align::START);
  row_.append(summary_);
  button_.set_child(row_);
  button_.set_has_frame(false);
  button_.add_css_class("menu-bar-card-button");
  button_.signal_clicked().connect(sigc::mem_fun(*this, &ForYouNotificationCard::open));
  append(button_);
  append(reactions_);

  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_enter().connect([this](double, double) { setHovered(true); });
  motion->signal_leave().connect([this] { setHovered(false); });
  add_controller(motion);
}

void ForYouNotificationCard::setHovered(bool hovered) {
  isHovered_ = hovered;
  setCssClass(*this, "hovered", hovered);
}

void ForYouNotificationCard::update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now) {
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
  reactions_.update(item.reactionGroups(viewModel_.currentAccountId.get()));
}

void ForYouNotificationCard::open() {
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::spawn(core::mainExecutor(),
              [model, openWindow = openWindow_, item = notification_] { return openIn(model, openWindow, item); });
}

void ForYouNotificationCard::react(ReactionEmoji emoji) {
  const std::optional<std::string> orgId = viewModel_.orgId.get();
  // Without an account the model could not tell adding from taking back.
  if (!orgId || !viewModel_.currentAccountId.get()) return;
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  core::spawn(core::mainExecutor(),
              [model, orgId = *orgId, item = notification_, emoji] { return toggleIn(model, orgId, item, emoji); });
}

}  // namespace pelk
