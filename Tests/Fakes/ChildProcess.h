#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelk::fakes {

// A helper program started by a test, with its standard output on a pipe (standard error stays
// the test's). Owns the process: the destructor sends SIGTERM and reaps it. Move-only.
// Not thread-safe; use from the thread that made it.
class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with the test's environment plus `environment`.
  // Throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line feed; nothing when the output ends or no
  // line comes within `guard` (a hang guard, not a timing check).
  std::optional<std::string> readLine(std::chrono::milliseconds guard = std::chrono::seconds(20));

  pid_t pid() const noexcept { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
};

}  // namespace pelk::fakes
