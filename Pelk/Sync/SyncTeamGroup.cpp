/*
 * Builds one expander for a team from a snapshot row: a header with the team's name and switch,
 * then a line per project with its name, an optional status label and a switch. The switches'
 * starting positions and sensitivity come from the row and the global flag. Their changes leave
 * only through the Actions callbacks; the group never updates itself, because the pane rebuilds it
 * instead. The expander's name is the team id, which the pane reads to keep a group's open state
 * across rebuilds.
 */
#include "Pelk/Sync/SyncTeamGroup.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "Pelk/Sync/SyncStatusLabel.h"

namespace pelk {

namespace {

// Every enum value is handled; secondary falls through to the theme's dim-label class.
const char* colourClass(SyncStatusColour colour) {
  switch (colour) {
    case SyncStatusColour::green: return "pelk-sync-green";
    case SyncStatusColour::orange: return "pelk-sync-orange";
    case SyncStatusColour::red: return "pelk-sync-red";
    case SyncStatusColour::secondary: break;
  }
  return "dim-label";
}

// A switch that shows `active` and reports only the user's changes.
Gtk::Switch* makeSwitch(bool active, bool sensitive, std::function<void(bool)> changed) {
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  // The position is set before the handler is connected, so building the switch reports no change.
  toggle->set_active(active);
  toggle->set_sensitive(sensitive);
  toggle->set_valign(Gtk::Align::CENTER);
  toggle->property_active().signal_changed().connect(
      [toggle, changed = std::move(changed)] { changed(toggle->get_active()); });
  return toggle;
}

}  // namespace

SyncTeamGroup::SyncTeamGroup(const SyncTeamRow& row, bool globalSyncEnabled, bool isMPDRunning, const Actions& actions) {
  // SyncSettingsView::showTeams reads this name back to save the open state under the team id.
  set_name(row.id);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  header->set_hexpand(true);
  auto* name = Gtk::make_managed<Gtk::Label>(row.name);
  name->add_css_class("pelk-sync-team-name");
  name->set_xalign(0);
  name->set_hexpand(true);
  header->append(*name);
  // The team switch is greyed out while sync is off as a whole. The callback copies the id, so it
  // does not depend on the row outliving the group.
  auto* teamSwitch = makeSwitch(row.enabled, globalSyncEnabled,
                                [set = actions.setTeamEnabled, id = row.id](bool on) { set(id, on); });
  teamSwitch->set_name("team-switch");
  header->append(*teamSwitch);
  set_label_widget(*header);

  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
  lines->set_margin_top(4);
  for (const SyncProjectRow& project : row.projects) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    line->set_name("project-line:" + project.id);
    line->set_margin_start(12);
    auto* projectName = Gtk::make_managed<Gtk::Label>(project.name);
    projectName->set_xalign(0);
    projectName->set_hexpand(true);
    line->append(*projectName);
    // For example, with every switch on and no reported state, a running daemon gives "pending",
    // while a stopped daemon gives no label at all.
    if (const auto status =
            SyncStatusLabel::of(globalSyncEnabled, row.enabled, project.enabled, project.liveState, isMPDRunning)) {
      auto* label = Gtk::make_managed<Gtk::Label>(status->text);
      label->set_name("project-status:" + project.id);
      label->add_css_class("pelk-sync-caption");
      label->add_css_class(colourClass(status->colour));
      // The tooltip shows the daemon's error text when there is one, otherwise the label's own
      // text.
      label->set_tooltip_text(project.liveError.value_or(status->text));
      line->append(*label);
    }
    // A project switch can be used only while both the global switch and its team's switch are on.
    auto* projectSwitch =
        makeSwitch(project.enabled, globalSyncEnabled && row.enabled,
                   [set = actions.setProjectEnabled, teamId = row.id, projectName = project.name](bool on) {
                     set(teamId, projectName, on);
                   });
    projectSwitch->set_name("project-switch:" + project.id);
    line->append(*projectSwitch);
    lines->append(*line);
  }
  set_child(*lines);
}

}  // namespace pelk
