#pragma once

#include <string>
#include <vector>

#include "Tests/Support/ProgramOutput.h"

namespace pelk::test {

// xdotool with `arguments` (a search, and what acts on the windows it found) on the display
// (DISPLAY). Its search walks every window of the display and dies, having printed nothing, at the
// X error that a window gone meanwhile brings; on the shared test display other programs open and
// close windows all the time. Such a run says nothing about the windows looked for, and is made
// again, up to a hundred times. Not for xdotool commands that must not run twice (key presses).
//
// Thread-safety: any thread; blocks while xdotool runs.
ProgramRun runXdotool(const std::vector<std::string>& arguments);

// The X windows that `xdotool search CRITERIA...` finds, as decimal ids. A search that could not
// be made (xdotool missing, no display, X errors at every run) fails the running test and finds
// nothing.
//
// Thread-safety: any thread (GoogleTest's failures are thread-safe); blocks while xdotool runs.
std::vector<std::string> searchXWindows(const std::vector<std::string>& criteria);

}  // namespace pelk::test
