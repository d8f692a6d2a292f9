/*
 * Builds the Sync pane's widgets once in the constructor and then keeps them in step with the view
 * model: each published value the view subscribes to calls showGlobal, showTeams or both.
 * showGlobal only updates the fixed widgets of the first section. showTeams tears down and
 * rebuilds the team groups, but only when the teams, the global flag or the running flag differ
 * from what it last built. Switch changes go back to the model through its setters, and mapping
 * and unmapping the pane start and stop the model's status poll.
 */
#include "Pelk/Sync/SyncSettingsView.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/frame.h>
#include <gtkmm/stylecontext.h>

#include "Pelk/Sync/SyncTeamGroup.h"

namespace pelk {

namespace {

// The pane's text styles and colours, once per display.
void installStyles() {
  // Process-wide, not per display: only the first call that finds a default display adds the
  // provider. A call made while there is no display leaves the flag unset, so a later view can
  // still install it.
  static bool installed = false;
  const auto display = Gdk::Display::get_default();
  if (installed || !display) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(R"css(
    .pelk-sync-header { font-weight: bold; }
    .pelk-sync-caption { font-size: smaller; }
    .pelk-sync-team-name { font-weight: 500; }
    .pelk-sync-green { color: #26a269; }
    .pelk-sync-orange { color: #e66100; }
    .pelk-sync-red { color: #c01c28; }
    .pelk-sync-dot { min-width: 8px; min-height: 8px; border-radius: 4px; }
    .pelk-sync-dot.running { background-color: #33d17a; }
    .pelk-sync-dot.stopped { background-color: #ff7800; }
  )css");
  // Application priority ranks above the theme, so these colours and sizes win over the theme's
  // own rules for the same widgets.
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gtk::Label* sectionHeader(const char* text) {
  auto* header = Gtk::make_managed<Gtk::Label>(text);
  header->add_css_class("pelk-sync-header");
  header->set_xalign(0);
  header->set_margin_top(8);
  return header;
}

// Appends a frame to `content` and returns the padded box inside it, where the section's rows go.
// The frame and box are managed, so the parent widgets own them.
Gtk::Box* sectionBody(Gtk::Box& content) {
  auto* frame = Gtk::make_managed<Gtk::Frame>();
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
  body->set_margin(10);
  frame->set_child(*body);
  content.append(*frame);
  return body;
}

}  // namespace

// viewModel_ is declared first and so is made before any widget; the lambdas below can rely on it.
SyncSettingsView::SyncSettingsView(SyncSettingsViewModel::Collaborators collaborators)
    : viewModel_(SyncSettingsViewModel::create(std::move(collaborators))) {
  installStyles();
  // The pane never scrolls sideways, so the wrapping hint breaks at the pane's width; it scrolls
  // vertically when the teams outgrow it.
  set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  content_.set_margin(16);
  set_child(content_);

  content_.append(*sectionHeader("Local File Sync"));
  Gtk::Box* local = sectionBody(content_);
  auto* switchLine = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  texts->set_hexpand(true);
  auto* title = Gtk::make_managed<Gtk::Label>("Sync enabled");
  title->set_xalign(0);
  auto* caption = Gtk::make_managed<Gtk::Label>("Files are synced to ~/Pelk/");
  caption->set_xalign(0);
  caption->add_css_class("pelk-sync-caption");
  caption->add_css_class("dim-label");
  texts->append(*title);
  texts->append(*caption);
  switchLine->append(*texts);
  globalSwitch_.set_name("global-switch");
  globalSwitch_.set_valign(Gtk::Align::CENTER);
  switchLine->append(globalSwitch_);
  local->append(*switchLine);

  // An empty box drawn as a dot by the pelk-sync-dot rule; showGlobal adds the running or stopped
  // class that gives it its colour.
  serviceDot_.set_name("service-dot");
  serviceDot_.add_css_class("pelk-sync-dot");
  serviceDot_.set_valign(Gtk::Align::CENTER);
  serviceText_.add_css_class("pelk-sync-caption");
  serviceText_.add_css_class("dim-label");
  serviceLine_.append(serviceDot_);
  serviceLine_.append(serviceText_);
  local->append(serviceLine_);
  rpcErrorText_.set_xalign(0);
  rpcErrorText_.add_css_class("pelk-sync-caption");
  rpcErrorText_.add_css_class("pelk-sync-orange");
  local->append(rpcErrorText_);

  content_.append(*sectionHeader("Teams & Projects"));
  Gtk::Box* projects = sectionBody(content_);
  noProjects_.set_text(noProjectsText);
  noProjects_.set_xalign(0);
  noProjects_.set_wrap(true);
  noProjects_.add_css_class("pelk-sync-caption");
  noProjects_.add_css_class("dim-label");
  projects->append(noProjects_);
  projects->append(teamsBox_);

  // updatingSwitch_ drops the echo of showGlobal setting the switch from the model. The comparison
  // also skips the call when the model already holds the value, so the same install or uninstall
  // is not started twice.
  globalSwitch_.property_active().signal_changed().connect([this] {
    if (updatingSwitch_) return;
    const bool on = globalSwitch_.get_active();
    if (on != viewModel_->globalSyncEnabled.get()) viewModel_->setGlobalSyncEnabled(on);
  });

  // Both flags decide the team groups' switch sensitivity and status labels, so a change to either
  // redraws both sections. rpcError touches only the first section, teams only the second.
  const auto refreshGlobal = [this](const auto&) {
    showGlobal();
    showTeams();
  };
  connections_.push_back(viewModel_->globalSyncEnabled.didChange().connect(refreshGlobal));
  connections_.push_back(viewModel_->isMPDRunning.didChange().connect(refreshGlobal));
  connections_.push_back(viewModel_->rpcError.didChange().connect([this](const auto&) { showGlobal(); }));
  connections_.push_back(viewModel_->teams.didChange().connect([this](const auto&) { showTeams(); }));

  // The poll runs only while the pane is on screen; hiding it cancels the poll, and showing it
  // again starts a new one.
  signal_map().connect([this] { viewModel_->startStatusPolling(); });
  signal_unmap().connect([this] { viewModel_->stopStatusPolling(); });

  // Draws the model's state as it is now, before any change arrives through the subscriptions.
  showGlobal();
  showTeams();
}

// The model is handed out by viewModel() and so may outlive the view; its signals must not call
// into a destroyed `this`.
SyncSettingsView::~SyncSettingsView() {
  for (auto& connection : connections_) connection.disconnect();
}

void SyncSettingsView::showGlobal() {
  const bool enabled = viewModel_->globalSyncEnabled.get();
  const bool running = viewModel_->isMPDRunning.get();
  if (globalSwitch_.get_active() != enabled) {
    updatingSwitch_ = true;
    globalSwitch_.set_active(enabled);
    updatingSwitch_ = false;
  }
  // The service line is shown only while sync is on. The error line is hidden when there is no
  // error, and its text is cleared to "".
  serviceLine_.set_visible(enabled);
  // The opposite class is removed before the new one is added, so exactly one of the two is
  // present. For example, running true removes "stopped" and adds "running".
  serviceDot_.remove_css_class(running ? "stopped" : "running");
  serviceDot_.add_css_class(running ? "running" : "stopped");
  serviceText_.set_text(running ? "Sync service running" : "Sync service not running");
  const auto& error = viewModel_->rpcError.get();
  rpcErrorText_.set_visible(error.has_value());
  rpcErrorText_.set_text(error.value_or(""));
}

void SyncSettingsView::showTeams() {
  // shown_ is empty before the first call, so the first call always builds. A poll that leaves
  // every row as it was gives an equal snapshot and returns here, which keeps the existing groups,
  // their focus and their scroll position.
  Shown now{viewModel_->teams.get(), viewModel_->globalSyncEnabled.get(), viewModel_->isMPDRunning.get()};
  if (shown_ == now) return;

  // Each group is named by its row id, so the open state is saved under the team id before the
  // groups go. Teams that disappear keep their entry.
  for (Gtk::Widget* child = teamsBox_.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* group = dynamic_cast<SyncTeamGroup*>(child)) expanded_[group->get_name()] = group->get_expanded();
  }
  while (Gtk::Widget* child = teamsBox_.get_first_child()) teamsBox_.remove(*child);

  noProjects_.set_visible(now.teams.empty());
  // The callbacks stored in the switches hold the model only weakly; a switch used after the model
  // is gone does nothing.
  const std::weak_ptr<SyncSettingsViewModel> weak = viewModel_;
  const SyncTeamGroup::Actions actions{
      .setTeamEnabled =
          [weak](const std::string& teamId, bool enabled) {
            if (auto model = weak.lock()) model->setTeamEnabled(teamId, enabled);
          },
      .setProjectEnabled =
          [weak](const std::string& teamId, const std::string& projectName, bool enabled) {
            if (auto model = weak.lock()) model->setProjectEnabled(teamId, projectName, enabled);
          },
  };
  for (const SyncTeamRow& row : now.teams) {
    auto* group = Gtk::make_managed<SyncTeamGroup>(row, now.globalSyncEnabled, now.isMPDRunning, actions);
    // A team seen before gets back its open or closed state; a new team keeps the expander's
    // default.
    if (const auto found = expanded_.find(row.id); found != expanded_.end()) group->set_expanded(found->second);
    teamsBox_.append(*group);
  }
  // Recorded after the rebuild, so the next call compares against what is actually on screen.
  shown_ = std::move(now);
}

}  // namespace pelk
