#include "Pelk/MenuBar/SharedByYouNotificationCard.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/messagedialog.h>

#include <glibmm/main.h>

#include <memory>
#include <optional>
#include <utility>

#include "Pelk/MenuBar/CssClass.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"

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

// A dialog's answer, which may come before or after the task starts waiting for it (main thread).
struct PendingAnswer {
  std::optional<bool> value;
  std::optional<core::TaskContinuation<bool>> waiting;
};

core::awaitable<bool> awaitAnswer(std::shared_ptr<PendingAnswer> pending) {
  if (pending->value) co_return *pending->value;
  auto wait = [pending](core::TaskContinuation<bool> continuation) { pending->waiting.emplace(std::move(continuation)); };
  core::awaitable<bool> answering = core::withContinuation<bool>(std::move(wait));
  const bool answer = co_await std::move(answering);
  co_return answer;
}

}  // namespace

core::awaitable<bool> SharedByYouNotificationCard::confirmUnshareDialog(Gtk::Window* parent, std::string title,
                                                                        std::string recipient) {
  // Made and shown now, while `parent` is known to be alive; only the answer is awaited.
  auto* dialog = new Gtk::MessageDialog("Unshare " + title + "?", false, Gtk::MessageType::WARNING,
                                        Gtk::ButtonsType::NONE, true);
  dialog->set_secondary_text("This removes the share notification for " + recipient +
                                 ". They will no longer see it in their feed.",
                             false);
  if (parent) dialog->set_transient_for(*parent);
  dialog->set_modal(true);
  dialog->add_button("Unshare", GTK_RESPONSE_ACCEPT);
  dialog->add_button("Cancel", GTK_RESPONSE_CANCEL);
  dialog->set_default_response(GTK_RESPONSE_ACCEPT);
  auto pending = std::make_shared<PendingAnswer>();
  dialog->signal_response().connect([dialog, pending](int response) {
    dialog->hide();
    const bool unshare = response == GTK_RESPONSE_ACCEPT;
    if (pending->waiting) {
      std::exchange(pending->waiting, std::nullopt)->resume(unshare);
    } else if (!pending->value) {
      pending->value = unshare;
    }
    // Deleted later: the dialog is still emitting this signal.
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
  });
  dialog->show();
  return awaitAnswer(std::move(pending));
}

SharedByYouNotificationCard::SharedByYouNotificationCard(MenuBarViewModel& viewModel, std::function<void()> openWindow,
                                                         UnshareConfirmation confirmUnshare)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      viewModel_(viewModel),
      openWindow_(std::move(openWindow)),
      confirmUnshare_(confirmUnshare ? std::move(confirmUnshare) : UnshareConfirmation(&confirmUnshareDialog)),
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
  if (!orgId) return;
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  auto* parent = dynamic_cast<Gtk::Window*>(get_root());
  core::awaitable<bool> asking = confirmUnshare_(parent, notification_.title, shownName(notification_.target));
  core::spawn(core::mainExecutor(),
              [model, asking = std::move(asking), orgId = *orgId, item = notification_]() mutable {
                return unshareIfConfirmed(model, std::move(asking), orgId, item);
              });
}

}  // namespace pelk
