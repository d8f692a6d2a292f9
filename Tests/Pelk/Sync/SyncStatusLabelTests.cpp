/*
 * Checks `SyncStatusLabel::of` against a table of global, team and project switches, the daemon's
 * live state for the project and whether the daemon runs. Each row gives the label text and colour
 * expected, or none when nothing should be shown.
 */
#include "Pelk/Sync/SyncStatusLabel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelk {
namespace {

using Colour = SyncStatusColour;

// `expected` holds no value when the project should show no label at all.
struct LabelCase {
  const char* what;
  bool global;
  bool team;
  bool project;
  std::optional<std::string> liveState;
  bool running;
  std::optional<SyncStatusLabel> expected;
};

TEST(SyncStatusLabelTests, FirstMatchingLineOfTheTableWins) {
  // Any switch that is off gives "disabled" before the live state is looked at. Without a live
  // state, the label depends only on whether the daemon runs. Otherwise the state text is shown as
  // it stands, coloured by an exact, case-sensitive match, with secondary colour for any other
  // text.
  const LabelCase cases[] = {
      {"sync off overrides a running project", false, true, true, "running", true, SyncStatusLabel{"disabled", Colour::secondary}},
      {"team off", true, false, true, "error", true, SyncStatusLabel{"disabled", Colour::secondary}},
      {"project off, daemon stopped", true, true, false, std::nullopt, false, SyncStatusLabel{"disabled", Colour::secondary}},
      {"not reported, daemon running", true, true, true, std::nullopt, true, SyncStatusLabel{"pending", Colour::secondary}},
      {"not reported, daemon stopped", true, true, true, std::nullopt, false, std::nullopt},
      {"running reads syncing", true, true, true, "running", true, SyncStatusLabel{"syncing", Colour::green}},
      // Live states outlive a poll only while the daemon runs, but the label does not ask.
      {"running, daemon just stopped", true, true, true, "running", false, SyncStatusLabel{"syncing", Colour::green}},
      {"starting", true, true, true, "starting", true, SyncStatusLabel{"starting", Colour::orange}},
      {"cloning", true, true, true, "cloning", true, SyncStatusLabel{"cloning", Colour::orange}},
      {"error", true, true, true, "error", true, SyncStatusLabel{"error", Colour::red}},
      {"stopping", true, true, true, "stopping", true, SyncStatusLabel{"stopping", Colour::secondary}},
      {"daemon's own disabled", true, true, true, "disabled", true, SyncStatusLabel{"disabled", Colour::secondary}},
      {"unknown state as it stands", true, true, true, "Paused", true, SyncStatusLabel{"Paused", Colour::secondary}},
      {"states compare case-sensitively", true, true, true, "Running", true, SyncStatusLabel{"Running", Colour::secondary}},
      {"an empty state is a state", true, true, true, "", false, SyncStatusLabel{"", Colour::secondary}},
  };
  for (const LabelCase& c : cases) {
    EXPECT_EQ(SyncStatusLabel::of(c.global, c.team, c.project, c.liveState, c.running), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace pelk
