#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Sync/SyncSettingsViewModel.h"
#include "Pelk/Sync/SyncTeamRow.h"

namespace pelk {

// The Sync pane of the settings window. Section "Local File Sync": the global switch, the daemon's
// running dot while sync is on, the status query's error. Section "Teams & Projects": a group per
// team of the configuration store with its projects, or a hint while there are none.
//
// The view makes its view model and owns it. It polls the daemon while it is mapped: mapping
// starts the poll, unmapping cancels it. Team groups are made anew only when what they show
// changes, and a group that was open stays open.
//
// Thread-safety: main thread only (GTK).
class SyncSettingsView : public Gtk::ScrolledWindow {
 public:
  explicit SyncSettingsView(SyncSettingsViewModel::Collaborators collaborators);
  ~SyncSettingsView() override;

  static constexpr const char* noProjectsText =
      "No projects yet. Open the app and navigate to a team to start syncing.";

  const std::shared_ptr<SyncSettingsViewModel>& viewModel() const noexcept { return viewModel_; }

 private:
  void showGlobal();
  void showTeams();

  const std::shared_ptr<SyncSettingsViewModel> viewModel_;
  Gtk::Box content_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Switch globalSwitch_;
  Gtk::Box serviceLine_{Gtk::Orientation::HORIZONTAL, 6};
  Gtk::Box serviceDot_;
  Gtk::Label serviceText_;
  Gtk::Label rpcErrorText_;
  Gtk::Box teamsBox_{Gtk::Orientation::VERTICAL, 4};
  Gtk::Label noProjects_;

  // What the team groups show now, so that a poll that changes nothing redraws nothing.
  struct Shown {
    std::vector<SyncTeamRow> teams;
    bool globalSyncEnabled = false;
    bool isMPDRunning = false;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  std::optional<Shown> shown_;
  std::map<std::string, bool> expanded_;  // by team id, across rebuilds
  bool updatingSwitch_ = false;
  std::vector<sigc::connection> connections_;
};

}  // namespace pelk
