#include "Tools/launchctl/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::launchctl {
namespace {

// Moved above the standard descriptors: when we were started with one of them closed, a file
// opened now could land on 0, 1 or 2, and the child's dup2 calls would then overwrite it.
core::FileDescriptor aboveStandard(core::FileDescriptor fd, const std::string& name) {
  if (!fd.isOpen()) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
  if (fd.get() > STDERR_FILENO) return fd;
  core::FileDescriptor moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.isOpen()) throw std::runtime_error("cannot open " + name + ": " + std::strerror(errno));
  return moved;
}

core::FileDescriptor openLog(const std::optional<std::string>& path) {
  if (!path) return aboveStandard(core::FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC)), "/dev/null");
  // Non-blocking, so that a named pipe nobody reads fails the open (ENXIO) instead of holding the
  // load, and the app awaiting it, until a reader comes; the program then writes blocking as usual.
  const int opened = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  core::FileDescriptor log = aboveStandard(core::FileDescriptor(opened), *path);
  const int flags = ::fcntl(log.get(), F_GETFL);
  if (flags < 0 || ::fcntl(log.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot open " + *path + ": " + std::strerror(errno));
  }
  return log;
}

// Async-signal-safe full write for the forked children.
void writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Reads exactly `size` bytes; false at an early end.
bool readExactly(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Pipe {
  core::FileDescriptor read;
  core::FileDescriptor write;
};

Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  return {aboveStandard(core::FileDescriptor(ends[0]), "a pipe"), aboveStandard(core::FileDescriptor(ends[1]), "a pipe")};
}

// In the grandchild: everything here is async-signal-safe, and every failure is reported
// through `errors` as an errno value before the child ends.
[[noreturn]] void execute(char* const* argv, int input, int output, int error, int errors) {
  int step = 0;
  if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0) {
    step = errno;
  } else if (::chdir("/") != 0) {
    step = errno;
  } else {
    // Everything else we hold (our caller's pipes included) must not reach the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(argv[0], argv);
    step = errno;
  }
  writeAll(errors, &step, sizeof step);
  ::_exit(127);
}

}  // namespace

std::optional<ProcessIdentity> DetachedProcess::start(const std::vector<std::string>& argv,
                                                      const std::optional<std::string>& standardOutPath,
                                                      const std::optional<std::string>& standardErrorPath) {
  if (argv.empty() || argv.front().empty()) throw std::runtime_error("no program to start");
  core::FileDescriptor input = aboveStandard(core::FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC)), "/dev/null");
  core::FileDescriptor output = openLog(standardOutPath);
  core::FileDescriptor error = openLog(standardErrorPath);
  Pipe pidPipe = makePipe();
  Pipe errorPipe = makePipe();

  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  // Output still buffered now would otherwise be in three processes' buffers.
  std::fflush(nullptr);
  const pid_t middle = ::fork();
  if (middle < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  if (middle == 0) {
    ::setsid();
    const pid_t program = ::fork();
    if (program == 0) {
      execute(arguments.data(), input.get(), output.get(), error.get(), errorPipe.write.get());
    }
    const int reported = program < 0 ? -errno : program;
    writeAll(pidPipe.write.get(), &reported, sizeof reported);
    ::_exit(0);
  }
  pidPipe.write.reset();
  errorPipe.write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  int reported = 0;
  if (!readExactly(pidPipe.read.get(), &reported, sizeof reported)) {
    throw std::runtime_error("cannot start " + argv.front() + ": the intermediate process ended early");
  }
  if (reported < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(-reported));
  // Ends when the program is executed (the descriptor closes on exec) or reports why it was not.
  int execError = 0;
  if (readExactly(errorPipe.read.get(), &execError, sizeof execError)) {
    throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(execError));
  }
  return ProcessIdentity::current(static_cast<pid_t>(reported));
}

}  // namespace pelk::launchctl
