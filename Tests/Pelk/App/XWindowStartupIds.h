#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ProgramOutput.h"

namespace pelk::test {

// The startup ids (_NET_STARTUP_ID) that the shown X windows of process `pid` carry, read from
// the X server as a window manager reads them (xdotool and xprop).
//
// Thread-safety: any thread; blocks while the two programs run.
inline std::vector<std::string> startupIdsOfWindows(GPid pid) {
  std::vector<std::string> ids;
  std::istringstream windows(outputOf({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
  for (std::string window; windows >> window;) {
    const std::string property = outputOf({"xprop", "-id", window, "-notype", "_NET_STARTUP_ID"});
    const auto open = property.find(" = \"");
    const auto close = property.rfind('"');
    if (open != std::string::npos && close > open + 4) ids.push_back(property.substr(open + 4, close - open - 4));
  }
  return ids;
}

// startupIdsOfWindows once `id` is among them, or after a minute without it. A client answers an
// activation over D-Bus before its X requests (the window's map and property) leave its buffer, so
// the id may reach the server a moment after the launcher is done.
//
// Thread-safety: the thread that runs GLib's default main context (pollMainUntil's rules).
inline std::vector<std::string> startupIdsOfWindowsOnceCarrying(GPid pid, const std::string& id) {
  std::vector<std::string> ids;
  pollMainUntil(
      [&] {
        ids = startupIdsOfWindows(pid);
        return std::find(ids.begin(), ids.end(), id) != ids.end();
      },
      std::chrono::milliseconds(50));
  return ids;
}

}  // namespace pelk::test
