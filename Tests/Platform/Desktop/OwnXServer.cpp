/*
 * Starts Xvfb through /bin/sh, so that an optional `ulimit -v` applies before `exec`, then reads
 * the display number the server writes to descriptor 3 once it accepts connections. The
 * constructor leaves either a display name or an error text. The destructor ends and reaps any
 * child it spawned.
 */
#include "Tests/Platform/Desktop/OwnXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace pelk::test {

namespace {

constexpr auto startLimit = std::chrono::seconds(10);
// The descriptor on which the server writes its display number (-displayfd).
constexpr int displayNumberFd = 3;

std::string quoted(const std::string& word) {
  std::string text = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it, so the shell
  // passes the word unchanged: it's becomes 'it'\''s'.
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

}  // namespace

OwnXServer::OwnXServer(const Options& options) {
  int pipe[2];
  // O_CLOEXEC keeps both ends out of the child; the child sees only the dup2 copy on descriptor 3,
  // which does not inherit the flag.
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  std::string command;
  if (options.addressSpaceKiB) command += "ulimit -v " + std::to_string(*options.addressSpaceKiB) + " && ";
  command += "exec Xvfb -displayfd " + std::to_string(displayNumberFd) + " -nolisten tcp -screen 0 640x480x" +
             std::to_string(options.depth);
  for (const std::string& argument : options.arguments) command += " " + quoted(argument);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], displayNumberFd);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  const int spawned = posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once this copy of the write end is closed, read returns 0 when the server exits, instead of
  // the loop waiting out the limit.
  close(pipe[1]);
  if (spawned != 0) {
    pid_ = 0;
    close(pipe[0]);
    error_ = std::string("posix_spawn: ") + std::strerror(spawned);
    return;
  }
  // The number, then a newline, once the server takes connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + startLimit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = pipe[0], .events = POLLIN, .revents = 0};
    // The timeout is recomputed before every byte, so the whole start, not each byte, stays within
    // 10 s.
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      error_ = "Xvfb did not start within 10 s";
      break;
    }
    char c = 0;
    if (read(pipe[0], &c, 1) != 1) {
      error_ = "Xvfb ended before it started";
      break;
    }
    if (c == '\n') {
      name_ = ":" + number;
      break;
    }
    number += c;
  }
  close(pipe[0]);
}

OwnXServer::~OwnXServer() {
  // pid_ is 0 only when the spawn failed; a server that timed out is still ended here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace pelk::test
