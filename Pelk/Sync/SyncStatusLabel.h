#pragma once

#include <optional>
#include <string>

namespace pelk {

// The colour a project's status label is drawn in; `secondary` is the theme's dimmed text.
enum class SyncStatusColour { secondary, green, orange, red };

// What a project line of the Sync pane shows beside its switch.
struct SyncStatusLabel {
  std::string text;
  SyncStatusColour colour = SyncStatusColour::secondary;

  friend bool operator==(const SyncStatusLabel&, const SyncStatusLabel&) = default;

  // The label of a project line, or nothing when the line shows none (an enabled project that the
  // daemon has not reported while the daemon does not run). Switched-off sync, team or project
  // reads "disabled" whatever the daemon says; a project the running daemon has not reported yet
  // reads "pending".
  static std::optional<SyncStatusLabel> of(bool globalSyncEnabled, bool teamEnabled, bool projectEnabled,
                                           const std::optional<std::string>& liveState, bool isMPDRunning);
};

}  // namespace pelk
