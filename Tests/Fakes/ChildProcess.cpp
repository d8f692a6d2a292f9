/*
 * Starts a child program through GLib with the parent's environment plus overrides, reads its
 * standard output line by line under deadlines, and stops and reaps it. readLine and wait both
 * pull bytes through readMore, which polls until a deadline and closes the pipe at end of file.
 * The exit status is cached after the first reap. The destructor therefore signals and reaps only
 * a child whose status was never taken.
 */
#include "Tests/Fakes/ChildProcess.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace pelk::fakes {
namespace {

// Retries waitpid on EINTR; a death by signal maps to 128 plus the signal number, so SIGTERM (15)
// gives 143, and any other status gives -1.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment) {
  std::vector<char*> arguments;
  // The pointers refer to argv's strings, which live through the spawn call; the array ends with
  // the null pointer exec needs.
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& [name, value] : environment) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);

  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the child for waitpid in reap, and SEARCH_PATH looks the program up
  // on PATH.
  const gboolean started = g_spawn_async_with_pipes(
      nullptr, arguments.data(), envp, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
      nullptr, nullptr, &pid_, nullptr, &stdoutFd_, nullptr, &error);
  // The environment copy is freed whether or not the spawn succeeded.
  g_strfreev(envp);
  if (!started) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("could not start " + argv.at(0) + ": " + message);
  }
}

// The moved-from object is left with pid -1 and fd -1, so its destructor neither closes nor kills
// anything.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      pending_(std::move(other.pending_)),
      exitStatus_(std::exchange(other.exitStatus_, std::nullopt)) {}

ChildProcess::~ChildProcess() {
  if (stdoutFd_ >= 0) close(stdoutFd_);
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGTERM);
    reap(pid_);
  }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  for (;;) {
    // Lines come back without their newline; output that ends without one stays in pending_ and
    // never comes out as a line.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!readMore(deadline)) return std::nullopt;
  }
}

bool ChildProcess::readMore(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stdoutFd_ < 0) return false;
    // The time left is recomputed on each pass, so retries after EINTR still keep the one overall
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{stdoutFd_, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    const ssize_t size = read(stdoutFd_, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    // End of file or a read error closes the pipe, and every later readMore returns false at once.
    if (size <= 0) {
      close(stdoutFd_);
      stdoutFd_ = -1;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(size));
    return true;
  }
}

int ChildProcess::stop(int signal, std::chrono::milliseconds guard) {
  // A child already reaped is not signalled again.
  if (!exitStatus_) kill(pid_, signal);
  return wait(guard);
}

int ChildProcess::wait(std::chrono::milliseconds guard) {
  if (exitStatus_) return *exitStatus_;
  // Its output ends when it does; a program still writing after the guard is killed.
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (readMore(deadline)) {
  }
  // A pipe still open here means the deadline passed first, so the child is killed before being
  // reaped.
  if (stdoutFd_ >= 0) kill(pid_, SIGKILL);
  exitStatus_ = reap(pid_);
  return *exitStatus_;
}

}  // namespace pelk::fakes
