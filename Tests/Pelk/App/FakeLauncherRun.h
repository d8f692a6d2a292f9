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

// How long the launcher looks at its window's focus once it handed over, on Wayland (on X it
// reports no focus): for a check that the focus stays, one second, which a client taking it later
// than that passes; for a check that it moves, until it moves, up to the launcher's give-up bound,
// so that a client slow to show its window on a loaded machine still passes and one that never
// takes the focus fails with "focus kept".
enum class FocusWatch { oneSecond, untilLost };

// The launcher's option for `watch`, if any.
inline std::vector<std::string> focusWatchOptions(FocusWatch watch) {
  if (watch == FocusWatch::untilLost) return {"--until-focus-lost"};
  return {};
}

// One run of pelk-fake-launcher (PELK_FAKE_LAUNCHER) with `options` before LOG and `operands`
// after it, to its end; returns the lines it wrote to `log`, or one "error ..." line when it did not
// end. The main loop runs meanwhile, so an application of this process answers the launcher.
//
// Thread-safety: the test thread, which owns GLib's default main context.
inline std::vector<std::string> runFakeLauncherProgram(const std::filesystem::path& log,
                                                       const std::vector<std::string>& options,
                                                       const std::vector<std::string>& operands) {
  std::filesystem::remove(log);
  std::vector<std::string> argv{buildTreePath(PELK_FAKE_LAUNCHER).string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(log.string());
  argv.insert(argv.end(), operands.begin(), operands.end());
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

// The launcher starting `command` to its end; its lines are "launched TOKEN", "ended",
// "focus kept" or "focus lost", "error ...".
inline std::vector<std::string> runFakeLauncher(const std::filesystem::path& log, LauncherToken token, FocusWatch watch,
                                                const std::vector<std::string>& command) {
  std::vector<std::string> options = focusWatchOptions(watch);
  if (token == LauncherToken::none) options.emplace_back("--no-token");
  if (token == LauncherToken::startupId) options.emplace_back("--startup-id");
  return runFakeLauncherProgram(log, options, command);
}

// The launcher as a tray host activating the StatusNotifierItem that owns `itemBusName`, with its
// token or without; with `takeBack` it takes the focus back once the item's window took it. Its
// lines are "activated TOKEN", "focus kept" or "focus lost", then "focus back", "error ...".
inline std::vector<std::string> runFakeTrayHost(const std::filesystem::path& log, bool withToken, bool takeBack,
                                                FocusWatch watch, const std::string& itemBusName) {
  std::vector<std::string> options = focusWatchOptions(watch);
  options.emplace_back("--tray-host");
  if (!withToken) options.emplace_back("--no-token");
  if (takeBack) options.emplace_back("--take-back");
  return runFakeLauncherProgram(log, options, {itemBusName});
}

}  // namespace pelk::test
