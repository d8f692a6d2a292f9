#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelk::core {

// Runs a program to its end and collects what it printed: standard output and standard error go
// to one pipe, in the order the child wrote them; standard input is /dev/null. The pipe is read
// while the child runs, so a child that prints more than a pipe holds never blocks on us.
//
// The child gets the program's path as argv[0], `arguments` after it unchanged (no shell, so
// spaces and quotes need no escaping), the parent's environment, an empty signal mask and every
// signal at its default action (so SIGPIPE ignored here is not ignored there). The child gets only
// the three standard descriptors, whatever else the process holds without close-on-exec.
//
// The run ends when the child exits: a grandchild that keeps the pipe open (a program that starts
// something in the background without redirecting it) does not hold us up; what is already in the
// pipe then is still read.
//
// Thread-safety: run() may be called from any thread and blocks it until the child exits (there
// is no time-out: call it on the blocking pool, never on the main thread).
class ProcessRunner {
 public:
  struct Result {
    // The exit status; 128 + the signal's number when a signal ended the child (the shell's
    // convention, so a killed child never reads as one of a program's own small exit codes);
    // -1 when the program could not be started.
    int status = -1;
    // What the child printed, cut at the output limit (the rest is read and dropped); for -1, the
    // reason the start failed.
    std::string output;
  };

  static constexpr std::size_t defaultOutputLimit = std::size_t{1} << 20;

  // Never throws.
  static Result run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::size_t outputLimit = defaultOutputLimit) noexcept;

  // As run(), for a command named the way a shell names one: argv[0] is looked up on the PATH of
  // this process unless it holds a slash, and `argv` is the child's whole argument list (so the
  // child sees argv[0] as given). An empty `argv` gives -1. Never throws.
  static Result runCommand(const std::vector<std::string>& argv, std::size_t outputLimit = defaultOutputLimit) noexcept;
};

}  // namespace pelk::core
