#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelk::test {

// Reads the command line of every process on the machine (/proc/PID/cmdline, what any local user
// can read) over and over on a thread of its own, from construction until stop(), as someone
// watching for secrets would, and records which processes showed `needle` and for how long, and
// which processes started meanwhile.
//
// Each sweep reads every process once; a sweep takes a few milliseconds on a machine with a few
// hundred processes (longestSweep() says how long at most), which bounds how short a sighting it
// can miss.
//
// When it cannot list the processes (/proc not mounted, no file descriptor left) it stops on its
// own and says why (failure()): a caller that waits for its first sweep waits for that as well.
//
// Thread-safety: sweeps() and failure() are read from any thread at any time; the results after
// stop(), from the thread that made it.
class CommandLineSampler {
 public:
  using Clock = std::chrono::steady_clock;

  // A process that showed the needle: from the first sweep that saw it to the last.
  struct Sighting {
    pid_t pid = 0;
    // The program, as its command line names it (argv[0]).
    std::string program;
    Clock::time_point first;
    Clock::time_point last;
    int sweeps = 0;
    // Whether a later sweep found the same process, running the same program, without the needle:
    // the process took it off its command line while it ran.
    bool cleared = false;

    Clock::duration seenFor() const { return last - first; }
  };

  // `startedWith`, when given, is an environment entry ("NAME=value") that a started process must
  // hold to count in startedPrograms(): those the caller's own processes started, which inherit it,
  // and not those of whatever else runs on the machine. `proc` is where the processes are listed;
  // tests of the sampler itself name a folder that cannot be read.
  explicit CommandLineSampler(std::string needle, std::optional<std::string> startedWith = std::nullopt,
                              std::filesystem::path proc = "/proc");
  ~CommandLineSampler();
  CommandLineSampler(const CommandLineSampler&) = delete;
  CommandLineSampler& operator=(const CommandLineSampler&) = delete;

  void stop();

  std::vector<Sighting> sightings() const;
  // The programs (argv[0]) that processes not there at the first sweep ran, each once per process.
  // A fork shows its parent's command line until it runs a program of its own: a process showing
  // the same program as its parent does not count for it (a running program's own workers, or
  // the fork before a launcher's exec).
  std::vector<std::string> startedPrograms() const;
  Clock::duration longestSweep() const;
  int sweeps() const;
  // Why the sampler stopped before stop(): the processes could not be listed. It made no sweep
  // after that, and the sweep that failed counts for nothing.
  std::optional<std::string> failure() const;

 private:
  void run();
  // False, with failure_ set, when the processes could not be listed.
  bool sweep(bool first);

  const std::string needle_;
  const std::optional<std::string> startedWith_;
  const std::filesystem::path proc_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::pair<pid_t, std::string>, Sighting> sightings_;
  // The processes of the first sweep.
  std::set<pid_t> original_;
  // Every later process, with each program counted for it.
  std::map<pid_t, std::set<std::string>> startedByProcess_;
  std::vector<std::string> started_;
  Clock::duration longestSweep_{};
  int sweeps_ = 0;
  std::optional<std::string> failure_;
  // Last: started once everything above is made.
  std::thread thread_;
};

}  // namespace pelk::test
