/*
 * Draws one space as a flat button: the name always, plus a live dot and a names line while the
 * space has sessions. update() stores the space and its sessions and changes only the text and
 * visibility that differ. A click either joins the first stored session or opens the space. Each
 * runs in a task on the main executor that holds the model by shared_ptr.
 */
#include "Pelk/MenuBar/SpaceRow.h"

#include <memory>
#include <utility>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

// Owning a shared_ptr keeps the model alive until the join finishes, even if the row is destroyed
// meanwhile; openIn below does the same for opening a space.
core::awaitable<void> joinIn(std::shared_ptr<MenuBarViewModel> model, MenuBarViewModel::OpenWindowAction openWindow,
                             CollabSession session) {
  core::awaitable<void> joining = model->joinSession(std::move(openWindow), std::move(session));
  co_await std::move(joining);
}

core::awaitable<void> openIn(std::shared_ptr<MenuBarViewModel> model, MenuBarViewModel::OpenWindowAction openWindow,
                             Space space) {
  core::awaitable<void> opening = model->openSpace(std::move(openWindow), std::move(space));
  co_await std::move(opening);
}

// Skips set_text when the text is already equal, so an update with unchanged values leaves the
// label alone.
void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text().raw() != text) label.set_text(text);
}

}  // namespace

SpaceRow::SpaceRow(MenuBarViewModel& viewModel, std::function<void()> openWindow)
    : viewModel_(viewModel), openWindow_(std::move(openWindow)) {
  set_has_frame(false);
  add_css_class("menu-bar-row");
  row_.add_css_class("menu-bar-space-row");
  row_.set_valign(Gtk::Align::START);
  dot_.add_css_class("menu-bar-live-dot");
  dot_.set_valign(Gtk::Align::START);
  dot_.set_visible(false);
  row_.append(dot_);
  lines_.add_css_class("menu-bar-space-lines");
  lines_.set_hexpand(true);
  // Plain text, one line each: names come from the service.
  for (Gtk::Label* label : {&name_, &summary_}) {
    label->set_use_markup(false);
    label->set_halign(Gtk::Align::START);
    label->set_xalign(0);
    label->set_single_line_mode(true);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    lines_.append(*label);
  }
  name_.add_css_class("menu-bar-space-name");
  summary_.add_css_class("menu-bar-space-people");
  summary_.set_visible(false);
  row_.append(lines_);
  set_child(row_);
  signal_clicked().connect(sigc::mem_fun(*this, &SpaceRow::activated));
}

std::string SpaceRow::participantSummary(const std::vector<std::string>& names) {
  // With four names A to D the result is "A, B, and 2 more", because the count is the size minus
  // the two names shown. Exactly three names are all listed.
  if (names.empty()) return "";
  if (names.size() <= 3) {
    std::string joined = names[0];
    for (std::size_t i = 1; i < names.size(); ++i) joined += ", " + names[i];
    return joined;
  }
  return names[0] + ", " + names[1] + ", and " + std::to_string(names.size() - 2) + " more";
}

void SpaceRow::update(const Space& space, std::vector<CollabSession> sessions, const std::vector<std::string>& names) {
  space_ = space;
  sessions_ = std::move(sessions);
  setTextIfChanged(name_, space_.name);
  const bool live = isLive();
  // The dot and the names line both follow isLive(); when the space is not live, the names line is
  // emptied as well as hidden.
  if (dot_.get_visible() != live) dot_.set_visible(live);
  if (summary_.get_visible() != live) summary_.set_visible(live);
  setTextIfChanged(summary_, live ? participantSummary(names) : "");
}

std::optional<CollabSession> SpaceRow::sessionToJoin() const {
  if (!isLive()) return std::nullopt;
  // isLive() means sessions_ holds at least one element, so front() has one to return.
  return sessions_.front();
}

void SpaceRow::activated() {
  // Nothing happens when the model is not (or no longer) owned by a shared_ptr.
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  if (std::optional<CollabSession> session = sessionToJoin()) {
    // The task captures copies of the session or the space, so it never reads the row after being
    // spawned.
    core::spawn(core::mainExecutor(), [model, openWindow = openWindow_, session = std::move(*session)] {
      return joinIn(model, openWindow, session);
    });
  } else {
    core::spawn(core::mainExecutor(),
                [model, openWindow = openWindow_, space = space_] { return openIn(model, openWindow, space); });
  }
}

}  // namespace pelk
