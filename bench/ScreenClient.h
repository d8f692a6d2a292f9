#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Tests/Fakes/ChildProcess.h"
#include "Tests/Fakes/PrivateSessionBus.h"

namespace pelk::bench {

// pelk-desktop started for a measurement of its screens, in a folder of its own (HOME, the XDG
// folders and a runtime folder under `folder`) on a private session bus (PrivateSessionBus: nothing
// started on demand) with a gnome-keyring of its own, new and unlocked: the client comes up
// signed out, on the welcome screen. With `stalledKeyring`, the keyring's process is stopped
// (SIGSTOP) before the client starts: it keeps its name on the bus, every call to it waits, and
// the client stays on its loading screen, as in a login whose keyring is still locked. The user's
// own keyring and bus are never touched.
//
// Lifetime: the destructor ends the client, then its keyring (resumed first) and its bus, and
// waits for them; at most about ten seconds.
// Thread-safety: one thread.
class ScreenClient {
 public:
  ScreenClient(const std::filesystem::path& executable, const std::filesystem::path& folder, bool stalledKeyring);
  ~ScreenClient();
  ScreenClient(const ScreenClient&) = delete;
  ScreenClient& operator=(const ScreenClient&) = delete;

  // The client's process, 0 when it did not start (error() says why).
  pid_t pid() const noexcept { return client_; }
  const std::string& error() const noexcept { return error_; }

  // The CPU time the client's process has used so far (user + system, all its threads), in
  // seconds; its children (WebKit's processes) are not counted.
  double cpuSeconds() const;

 private:
  std::optional<fakes::PrivateSessionBus> bus_;  // outlives the script, which ends the keyring on it
  std::optional<fakes::ChildProcess> script_;    // starts the keyring and the client, see the .cpp
  pid_t client_ = 0;
  std::string error_;
};

}  // namespace pelk::bench
