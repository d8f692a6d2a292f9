#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelk::launchctl {

// The stand-in's command line: "load [-w] [-F] PLIST" and "unload [-w] [-F] PLIST" (the flags
// are accepted and ignored: there is no launchd override database to write). Reads the property
// list, chooses the backend (BackendMode) and runs the operation; returns the exit status
// (ExitStatus) and prints diagnostics to `out` and `err`.
//
// Blocking; call from a process with one thread (direct mode forks).
class LaunchctlCommand {
 public:
  // Where things live, taken from the environment by main() and given directly by tests.
  struct Settings {
    std::filesystem::path configHome;                // units go to configHome/systemd/user
    std::filesystem::path stateHome;                 // direct mode's records: stateHome/pelk-launchctl
    std::optional<std::filesystem::path> runtimeDir; // $XDG_RUNTIME_DIR, for finding the user manager
    std::optional<std::string> mode;                 // PELK_LAUNCHCTL_MODE
  };

  static Settings settingsFromEnvironment();
  static int run(const std::vector<std::string>& arguments, const Settings& settings, std::ostream& out,
                 std::ostream& err);
};

}  // namespace pelk::launchctl
