#pragma once

#include <glib.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace pelk::test
