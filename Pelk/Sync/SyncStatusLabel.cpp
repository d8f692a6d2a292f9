/*
 * Turns a project's three switches, the daemon's reported state and whether the daemon runs into
 * the text and colour beside the project's switch. The checks go in order: any switch off first,
 * then no report, then the known daemon states.
 */
#include "Pelk/Sync/SyncStatusLabel.h"

namespace pelk {

std::optional<SyncStatusLabel> SyncStatusLabel::of(bool globalSyncEnabled, bool teamEnabled, bool projectEnabled,
                                                   const std::optional<std::string>& liveState, bool isMPDRunning) {
  // Any switch off wins. For example, global on, team off and the daemon saying "running" gives a
  // dimmed "disabled".
  if (!globalSyncEnabled || !teamEnabled || !projectEnabled) return SyncStatusLabel{"disabled", SyncStatusColour::secondary};
  if (!liveState) {
    if (isMPDRunning) return SyncStatusLabel{"pending", SyncStatusColour::secondary};
    return std::nullopt;
  }
  const std::string& state = *liveState;
  if (state == "running") return SyncStatusLabel{"syncing", SyncStatusColour::green};
  // These two states keep the daemon's own word as the text, in orange.
  if (state == "starting" || state == "cloning") return SyncStatusLabel{state, SyncStatusColour::orange};
  if (state == "error") return SyncStatusLabel{"error", SyncStatusColour::red};
  // "stopping", "disabled" and any state this client does not know: shown as the daemon says it.
  return SyncStatusLabel{state, SyncStatusColour::secondary};
}

}  // namespace pelk
