#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Logger.h"

namespace pelk {

// Installs, starts, checks, validates and removes the per-user launch agent that runs the sync
// daemon ("pelk mpd run-daemon" from the helpers folder). It writes the agent's property list,
// runs the launchctl stand-in from the helpers folder with "load" or "unload", and reads the
// daemon's process-id file; it never talks to the daemon itself.
//
// Paths: the property list is $XDG_CONFIG_HOME/pelk-desktop/LaunchAgents/com.pelk.mpd.plist; the
// log, the process-id file and the configuration live in ~/Pelk/ (MPDConfigManager::folder()).
// All are worked out anew at each call, so tests can move HOME and the XDG folders.
//
// Every failure is logged and dropped; the only one the user sees is the notification
// "Pelk Sync Failed to Start" when the daemon is not alive one second after a start.
//
// Thread-safety: main actor only; launchctl and the operations' writes of the property list run
// on the blocking pool, and the awaiting operation resumes on the main executor. Operations are
// not serialised beyond that. writePlist itself writes where it is called (any thread).
class MPDServiceManager : public std::enable_shared_from_this<MPDServiceManager> {
 public:
  struct Collaborators {
    std::shared_ptr<NotificationPoster> poster;  // the failed-start notification
    std::shared_ptr<core::Clock> clock;          // the one-second liveness check
    // Stands in for the application bundle: holds "pelk" (the daemon, absent unless installed)
    // and "launchctl" (our stand-in).
    std::filesystem::path helpersFolder;
  };

  // What a launchctl run gave: its exit status (-1 when it could not start) and its output,
  // standard output and standard error together, trimmed (the start error's text for -1).
  struct LaunchctlResult {
    int status = -1;
    std::string output;
  };

  // The application's instance, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<MPDServiceManager> shared() {
    return SharedInstance<MPDServiceManager>::get("MPDServiceManager");
  }

  explicit MPDServiceManager(Collaborators collaborators);
  virtual ~MPDServiceManager() = default;
  MPDServiceManager(const MPDServiceManager&) = delete;
  MPDServiceManager& operator=(const MPDServiceManager&) = delete;

  static constexpr const char* label = "com.pelk.mpd";

  std::optional<std::filesystem::path> bundledBinaryURL() const;  // helpers/pelk, when a file is there
  std::filesystem::path plistURL() const;
  std::filesystem::path launchctlPath() const;  // helpers/launchctl: the one place it is named
  std::string logURL() const;                   // ~/Pelk/.service.log

  core::awaitable<void> installAndStart();
  core::awaitable<void> uninstall();
  core::awaitable<void> validatePlist();
  // Writes the property list (atomically, flushed to disk) and logs the outcome.
  void writePlist(const std::string& executablePath);
  core::awaitable<void> loadAgent();
  core::awaitable<void> unloadAgent();
  // Virtual so that unit tests of the call sequences can record instead of running a program.
  virtual core::awaitable<LaunchctlResult> runLaunchctl(std::vector<std::string> arguments);
  // The check one second after a start, on the collaborators' clock; a cancelled wait ends early
  // and the check still runs.
  core::awaitable<void> verifyRunning();
  // Whether ~/Pelk/.mpd.pid names a live process. An id of 0 or less never counts: signal 0 to it
  // would test a process group (or every process we may signal), not the daemon.
  bool isRunning() const;

 private:
  // writePlist on the blocking pool: the flush to disk must not hold up the main thread.
  core::awaitable<void> writePlistOffMain(std::string executablePath);

  const core::Logger log_;
  const Collaborators collaborators_;
};

}  // namespace pelk
