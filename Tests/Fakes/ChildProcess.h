#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelk::fakes {

// A helper program started by a test, with its standard output on a pipe (standard error stays
// the test's, standard input is /dev/null). Owns the process: the destructor sends SIGTERM to one
// still running and reaps it. Move-only. Not thread-safe; use from the thread that made it.
//
// Every wait carries a hang guard (not a timing check): nothing here waits longer than it.
class ChildProcess {
 public:
  static constexpr std::chrono::milliseconds defaultGuard = std::chrono::seconds(20);

  // Starts argv[0] (searched on PATH) with the test's environment plus `environment`.
  // Throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line feed; nothing when the output has ended
  // or no line comes within `guard`. Lines written before the end stay readable after wait().
  std::optional<std::string> readLine(std::chrono::milliseconds guard = defaultGuard);

  // Sends `signal` (unless the program has ended already) and waits as wait() does.
  int stop(int signal, std::chrono::milliseconds guard = defaultGuard);
  // Waits for the end: reads the output to its end (a program still writing after `guard` is
  // killed), reaps the program and returns its exit status, or 128 + the signal's number when a
  // signal ended it. After the end, only returns what it returned first.
  int wait(std::chrono::milliseconds guard = defaultGuard);

  pid_t pid() const noexcept { return pid_; }

 private:
  // Appends what the program wrote next to pending_; false at the end of its output (the pipe is
  // then closed) or at the deadline.
  bool readMore(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
  std::optional<int> exitStatus_;
};

}  // namespace pelk::fakes
