#pragma once

#include <glib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/WatchedProcess.h"

namespace pelk::test {

// Whether this test runs on the headless wrapper's X display, with GTK told to use it.
inline bool onX() { return g_getenv("DISPLAY") && g_strcmp0(g_getenv("GDK_BACKEND"), "x11") == 0; }

// Whether this test runs under the headless wrapper's Wayland compositor (scripts/headless
// --wayland), with no X display to fall back on.
inline bool onWayland() {
  return g_getenv("WAYLAND_DISPLAY") && !g_getenv("DISPLAY") && g_strcmp0(g_getenv("GDK_BACKEND"), "wayland") == 0;
}

// How many times `what` occurs in `text` (a log).
inline std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The built pelk-desktop with what it writes to standard error in `log`: its own log and, on
// Wayland, its protocol log (WAYLAND_DEBUG), where every request it sends the compositor shows.
// `environment` ("NAME=VALUE" items) is added to the test's for the client alone.
//
// Thread-safety: the test thread.
class LoggedAppProcess : public WatchedProcess {
 public:
  explicit LoggedAppProcess(const std::filesystem::path& log, const std::vector<std::string>& environment = {})
      : WatchedProcess(command(log, environment)), log_(log) {}

  // All it wrote so far.
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Its last `count` bytes so far, for a failure's message.
  std::string logTail(std::size_t count) const {
    const std::string all = log();
    return all.size() > count ? all.substr(all.size() - count) : all;
  }

 private:
  static std::vector<std::string> command(const std::filesystem::path& log,
                                          const std::vector<std::string>& environment) {
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "program=$0 log=$1; shift; for item do export \"$item\"; done; "
                                  "WAYLAND_DEBUG=client exec \"$program\" 2>\"$log\"",
                                  buildTreePath(PELK_DESKTOP_EXECUTABLE).string(), log.string()};
    argv.insert(argv.end(), environment.begin(), environment.end());
    return argv;
  }

  std::filesystem::path log_;
};

}  // namespace pelk::test
