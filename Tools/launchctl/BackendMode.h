#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelk::launchctl {

// Which backend runs agents: the user's systemd manager, or the program started directly.
//
// The setting (PELK_LAUNCHCTL_MODE) decides when it says "systemd" or "direct". Without it, the
// user manager counts as running when its private socket, $XDG_RUNTIME_DIR/systemd/private
// (the one `systemctl --user` itself talks to), accepts a connection. That asks the manager
// itself, costs no child process, and is not fooled by a socket file an ended manager left
// behind (nothing accepts on it). `systemctl --user is-system-running` would answer too, but
// it exits non-zero for a manager that runs "degraded" (one failed unit), which still runs
// ours perfectly well. Thread-safe (no shared state).
class BackendMode {
 public:
  enum class Mode { systemd, direct };

  // Nothing for a setting that names no mode (the caller reports it); automatic detection for
  // an absent or empty setting.
  static std::optional<Mode> choose(std::optional<std::string_view> setting,
                                    const std::optional<std::filesystem::path>& runtimeDir);
  // True when something accepts connections on the Unix socket at `socket`.
  static bool listens(const std::filesystem::path& socket);
};

}  // namespace pelk::launchctl
