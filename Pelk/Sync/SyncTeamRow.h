#pragma once

#include <string>
#include <vector>

#include "Pelk/Sync/SyncProjectRow.h"

namespace pelk {

// One team group of the Sync pane with its project lines, ordered by project name.
struct SyncTeamRow {
  std::string id;    // the team's id: its key in the configuration store
  std::string name;
  bool enabled = true;
  std::vector<SyncProjectRow> projects;

  friend bool operator==(const SyncTeamRow&, const SyncTeamRow&) = default;
};

}  // namespace pelk
