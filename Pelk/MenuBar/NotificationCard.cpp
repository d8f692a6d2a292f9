/*
 * Builds the part shared by both feed cards: a frameless button holding a document icon and the
 * summary, and a motion controller that mirrors hover into the "hovered" CSS class. A click runs
 * open, which spawns a main-executor task; that task calls the card's chosen model operation
 * through openIn, on copies of the callback and the item.
 */
#include "Pelk/MenuBar/NotificationCard.h"

#include <gtkmm/eventcontrollermotion.h>

#include <memory>
#include <utility>

#include "Pelk/MenuBar/CssClass.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

// Takes its arguments by value, so the model and the item live in the coroutine frame until the
// operation finishes.
core::awaitable<void> openIn(std::shared_ptr<MenuBarViewModel> model, NotificationCard::Opening opening,
                             std::function<void()> openWindow, ShareNotificationItem item) {
  core::awaitable<void> opened = ((*model).*opening)(std::move(openWindow), std::move(item));
  co_await std::move(opened);
}

}  // namespace

NotificationCard::NotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow, Opening opening)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      viewModel_(viewModel),
      openWindow_(std::move(openWindow)),
      opening_(opening) {
  add_css_class("menu-bar-card");
  set_halign(Gtk::Align::FILL);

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
  button_.add_css_class("menu-bar-card-button");
  button_.signal_clicked().connect(sigc::mem_fun(*this, &NotificationCard::open));

  auto motion = Gtk::EventControllerMotion::create();
  motion->signal_enter().connect([this](double, double) { setHovered(true); });
  motion->signal_leave().connect([this] { setHovered(false); });
  add_controller(motion);
}

void NotificationCard::setHovered(bool hovered) {
  isHovered_ = hovered;
  setCssClass(*this, "hovered", hovered);
}

std::string NotificationCard::shownName(const std::optional<ShareNotificationPerson>& person) {
  if (!person) return "Someone";
  return person->displayName.value_or(person->email);
}

void NotificationCard::open() {
  // A strong reference keeps the model alive for the task. If no shared_ptr owns the model any
  // more, lock gives null and the click does nothing.
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  // The item is copied at click time, so a later change to notification_ does not alter an open
  // already under way.
  core::spawn(core::mainExecutor(), [model, opening = opening_, openWindow = openWindow_, item = notification_] {
    return openIn(model, opening, openWindow, item);
  });
}

}  // namespace pelk
