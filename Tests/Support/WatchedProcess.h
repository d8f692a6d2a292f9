#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

namespace pelk::test {

// A program started by a test (argv[0] is a path; PATH is not searched) with the test's
// environment, watched from GLib's default main context: its end is seen while the test iterates
// that context (iterateMainUntil in Tests/Support/MainLoopWait.h). Still running at destruction,
// it is killed (SIGKILL) and waited for, so a failed test leaves no process holding a bus name.
//
// Thread-safety: the test thread only.
class WatchedProcess {
 public:
  explicit WatchedProcess(const std::vector<std::string>& argv);
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  // False when it could not be started; error() says why.
  bool started() const noexcept { return state_ != nullptr; }
  const std::string& error() const noexcept { return error_; }
  // True once it has ended, and for one that never started.
  bool exited() const noexcept;
  // The exit code, or -1 when it ended by a signal (or has not ended).
  int exitCode() const noexcept;
  // Waits for the end; false when it never started or did not end within the hang guard.
  bool waitForExit() const;
  // Its process id (0 when it never started).
  GPid pid() const noexcept { return pid_; }
  // Sends `signal` while it runs.
  void signal(int signal) const;

 private:
  // Shared with the child watch, which may fire after this object is gone.
  struct State {
    bool exited = false;
    int waitStatus = 0;
  };

  GPid pid_ = 0;
  std::shared_ptr<State> state_;
  std::string error_;
};

}  // namespace pelk::test
