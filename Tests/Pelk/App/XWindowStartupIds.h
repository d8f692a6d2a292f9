#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/XWindowSearch.h"

namespace pelk::test {

// The startup ids (_NET_STARTUP_ID) that the shown X windows of process `pid` carry, read from
// the X server as a window manager reads them.
//
// Thread-safety: any thread; blocks while the programs run.
inline std::vector<std::string> startupIdsOfWindows(GPid pid) {
  std::vector<std::string> ids;
  for (const std::string& window : searchXWindows({"--onlyvisible", "--pid", std::to_string(pid)})) {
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

// Every X window of process `pid`, shown or not, with its map state and startup id: what a failed
// wait for an id reports.
//
// Thread-safety: any thread; blocks while the programs run.
inline std::string describeWindowsOf(GPid pid) {
  std::ostringstream description;
  for (const std::string& window : searchXWindows({"--pid", std::to_string(pid)})) {
    const std::string info = outputOf({"xwininfo", "-id", window});
    const auto state = info.find("Map State:");
    std::string property = outputOf({"xprop", "-id", window, "-notype", "_NET_STARTUP_ID"});
    while (!property.empty() && property.back() == '\n') property.pop_back();
    description << window << ": "
                << (state == std::string::npos ? "gone" : info.substr(state, info.find('\n', state) - state)) << ", "
                << (property.empty() ? "no startup id" : property) << '\n';
  }
  const std::string text = description.str();
  return text.empty() ? "no X window of process " + std::to_string(pid) : text;
}

}  // namespace pelk::test
