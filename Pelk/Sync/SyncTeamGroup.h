#pragma once

#include <gtkmm/expander.h>

#include <functional>
#include <string>

#include "Pelk/Sync/SyncTeamRow.h"

namespace pelk {

// One team of the Sync pane: a disclosure group whose header holds the team's name and switch, and
// whose content holds a line per project (name, status label, switch). The group shows the rows it
// was made with; the pane makes a new one when they change.
//
// Widget names, for tests and accessibility tools: "team-switch", "project-line:<row id>",
// "project-status:<row id>" and "project-switch:<row id>".
//
// Thread-safety: main thread only (GTK).
class SyncTeamGroup : public Gtk::Expander {
 public:
  struct Actions {
    std::function<void(const std::string& teamId, bool enabled)> setTeamEnabled;
    std::function<void(const std::string& teamId, const std::string& projectName, bool enabled)> setProjectEnabled;
  };

  SyncTeamGroup(const SyncTeamRow& row, bool globalSyncEnabled, bool isMPDRunning, const Actions& actions);
};

}  // namespace pelk
