#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/WatchedProcess.h"

namespace pelk::test {

// How the launcher hands the display's launch token to the program it starts (see
// Tests/Fakes/FakeLauncherMain.cpp): in XDG_ACTIVATION_TOKEN as browsers do (on X, where there is
// none, as a startup id), in DESKTOP_STARTUP_ID as GLib 2.74 does, or not at all.
enum class LauncherToken { activationToken, startupId, none };

// One run of pelk-fake-launcher (PELK_FAKE_LAUNCHER) starting `command` to its end; returns the
// lines it wrote ("launched TOKEN", "ended",
// "focus kept" or "focus lost", "error ..."), or one "error ..." line when it did not end. The
// main loop runs meanwhile, so an application of this process answers the started program.
//
// Thread-safety: the test thread, which owns GLib's default main context.
inline std::vector<std::string> runFakeLauncher(const std::filesystem::path& log, LauncherToken token,
                                                const std::vector<std::string>& command) {
  std::filesystem::remove(log);
  std::vector<std::string> argv{buildTreePath(PELK_FAKE_LAUNCHER).string()};
  if (token == LauncherToken::none) argv.emplace_back("--no-token");
  if (token == LauncherToken::startupId) argv.emplace_back("--startup-id");
  argv.push_back(log.string());
  argv.insert(argv.end(), command.begin(), command.end());
  WatchedProcess launcher(argv);
  if (!launcher.started()) return {"error cannot start the launcher: " + launcher.error()};
  if (!iterateMainUntil([&] { return launcher.exited(); }, std::chrono::seconds(90))) {
    return {"error the launcher did not end"};
  }
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pelk::test
