#pragma once

#include <optional>
#include <string>

namespace pelk {

// One project line of the Sync pane, as the view model built it from the configuration store and
// the daemon's last status.
struct SyncProjectRow {
  // Team name, "/", project name: the key under which the daemon reports the project. Team
  // names, not ids, since that is what the daemon knows.
  std::string id;
  std::string name;
  bool enabled = true;                    // the project's flag in the configuration store
  std::optional<std::string> liveState;   // the daemon's state of the project, when it reported one
  std::optional<std::string> liveError;   // the daemon's error text, only when not empty

  friend bool operator==(const SyncProjectRow&, const SyncProjectRow&) = default;
};

}  // namespace pelk
