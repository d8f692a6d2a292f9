#pragma once

#include <string>
#include <vector>

namespace pelk::test {

// The X windows that `xdotool search CRITERIA...` finds on the display (DISPLAY), as decimal ids.
// xdotool's search walks every window of the display and dies, having printed nothing, at the X
// error that a window gone meanwhile brings; on the shared test display other programs open and
// close windows all the time. Such a run says nothing about the windows looked for, and is made
// again.
//
// Thread-safety: any thread; blocks while xdotool runs.
std::vector<std::string> searchXWindows(const std::vector<std::string>& criteria);

}  // namespace pelk::test
