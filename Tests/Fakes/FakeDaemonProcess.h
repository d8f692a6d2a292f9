#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Tests/Fakes/ChildProcess.h"

namespace pelk::fakes {

// Runs the fake sync daemon (`pelk mpd run-daemon`, see FakeDaemon.h) for a test, with the test's
// environment (so the test's HOME decides its folder) plus `environment`, its standard output on
// a pipe. The constructor returns once the daemon listens, or once it has ended without
// listening (ready() tells which). Still running at destruction, it gets SIGKILL and is reaped.
//
// Waits carry a hang guard (not a timing check): a daemon that neither answers nor ends within it
// is killed. Not thread-safe; use from the thread that made it.
class FakeDaemonProcess {
 public:
  explicit FakeDaemonProcess(const std::map<std::string, std::string>& environment = {});
  ~FakeDaemonProcess();
  FakeDaemonProcess(const FakeDaemonProcess&) = delete;
  FakeDaemonProcess& operator=(const FakeDaemonProcess&) = delete;

  // The built program: a file named "pelk" alone in its folder, so the folder can serve as a
  // helpers folder.
  static std::filesystem::path program();

  pid_t pid() const noexcept { return process_.pid(); }
  bool ready() const noexcept { return ready_; }

  // The next line the daemon wrote, without its line feed; nothing once its output has ended.
  // Lines written before the end stay readable after stop() or wait().
  std::optional<std::string> readLine();

  // Sends `signal` and waits for the end; returns the exit status, or 128 + the signal number
  // when a signal ended it. After the end, only returns what it returned first.
  int stop(int signal);
  // Waits for the end without signalling (for a daemon that exits by itself).
  int wait();

 private:
  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace pelk::fakes
