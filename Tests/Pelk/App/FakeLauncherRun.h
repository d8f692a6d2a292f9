#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/WatchedProcess.h"

namespace pelk::test {

// One run of pelk-fake-launcher (PELK_FAKE_LAUNCHER) starting `command`, with the display's
// launch token or without one, to its end; returns the lines it wrote ("launched TOKEN", "ended",
// "focus kept" or "focus lost", "error ..."), or one "error ..." line when it did not end. The
// main loop runs meanwhile, so an application of this process answers the started program.
//
// Thread-safety: the test thread, which owns GLib's default main context.
inline std::vector<std::string> runFakeLauncher(const std::filesystem::path& log, bool withToken,
                                                const std::vector<std::string>& command) {
  std::filesystem::remove(log);
  std::vector<std::string> argv{buildTreePath(PELK_FAKE_LAUNCHER).string()};
  if (!withToken) argv.emplace_back("--no-token");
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
