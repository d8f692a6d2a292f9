#include "Platform/Core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include "Platform/Core/FileDescriptor.h"

extern char** environ;

namespace pelk::core {
namespace {

// posix_spawn's two descriptions, released on every path.
class SpawnFileActions {
 public:
  SpawnFileActions() { error_ = ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  int initError() const noexcept { return error_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_ = 0;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() {
    if (error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int initError() const noexcept { return error_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

ProcessRunner::Result startFailure(const std::string& program, const char* step, int error) {
  return {-1, "Cannot run " + program + " (" + step + "): " + std::generic_category().message(error)};
}

// How the program is found: at the path given, or looked up on PATH as a shell would.
enum class Lookup { exactPath, searchPath };

// Keeps the first `limit` bytes and drops the rest.
class Collector {
 public:
  explicit Collector(std::size_t limit) : limit_(limit) {}
  void append(const char* data, std::size_t size) {
    if (text_.size() < limit_) text_.append(data, std::min(size, limit_ - text_.size()));
  }
  std::string take() { return std::move(text_); }

 private:
  std::size_t limit_;
  std::string text_;
};

// Reads what the non-blocking pipe holds now. False at its end (every writer gone) or on an
// error, true when it is merely empty for the moment.
bool readAvailable(int fd, Collector& collector) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      collector.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads the pipe until the child has exited (seen through its pidfd) or, where the kernel has no
// pidfds, until every writer has closed it.
std::string collectOutput(pid_t pid, FileDescriptor& pipe, std::size_t limit) {
  Collector collector(limit);
  FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  pollfd watched[2] = {{pipe.get(), POLLIN, 0}, {exited.isOpen() ? exited.get() : -1, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0 && !readAvailable(pipe.get(), collector)) break;
    if (watched[1].revents != 0) {
      // What the child wrote before exiting is in the pipe already.
      readAvailable(pipe.get(), collector);
      break;
    }
  }
  return collector.take();
}

// `words` is the child's whole argument list, words[0] the program (never empty).
ProcessRunner::Result runOrThrow(std::vector<std::string> words, Lookup lookup, std::size_t outputLimit) {
  const std::string program = words.front();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return startFailure(program, "pipe", errno);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  if (::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0) return startFailure(program, "pipe", errno);

  SpawnFileActions actions;
  if (actions.initError() != 0) return startFailure(program, "set up", actions.initError());
  // dup2 clears close-on-exec on the copies, so only the standard descriptors reach the program.
  if (int error = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      error != 0) {
    return startFailure(program, "set up", error);
  }
  for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
    if (int error = ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), target); error != 0) {
      return startFailure(program, "set up", error);
    }
  }
  // Descriptors that other code of the process left inheritable stay here: a helper that starts
  // a long-lived program must not hand it our sockets and files.
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1); error != 0) {
    return startFailure(program, "set up", error);
  }

  SpawnAttributes attributes;
  if (attributes.initError() != 0) return startFailure(program, "set up", attributes.initError());
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (a missing or non-executable program) as posix_spawn's result.
  const int error = lookup == Lookup::searchPath
                        ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) {
    return startFailure(program, "start", error);
  }
  writeEnd.reset();  // the child holds the only write ends now, so its exit ends the pipe
  std::string output;
  try {
    output = collectOutput(pid, readEnd, outputLimit);
  } catch (...) {
    waitForExit(pid);  // never leave a zombie behind
    throw;
  }
  return {waitForExit(pid), std::move(output)};
}

}  // namespace

ProcessRunner::Result ProcessRunner::run(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments, std::size_t outputLimit) noexcept {
  try {
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runOrThrow(std::move(words), Lookup::exactPath, outputLimit);
  } catch (const std::exception& error) {
    return {-1, std::string("Cannot run ") + program.c_str() + ": " + error.what()};
  } catch (...) {
    return {-1, "Cannot run program"};
  }
}

ProcessRunner::Result ProcessRunner::runCommand(const std::vector<std::string>& argv,
                                                std::size_t outputLimit) noexcept {
  if (argv.empty()) return {-1, "Cannot run an empty command"};
  try {
    return runOrThrow(argv, Lookup::searchPath, outputLimit);
  } catch (const std::exception& error) {
    return {-1, "Cannot run " + argv.front() + ": " + error.what()};
  } catch (...) {
    return {-1, "Cannot run program"};
  }
}

}  // namespace pelk::core
