#include "Tests/Fakes/FakeDaemonProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace pelk::fakes {

namespace {

constexpr std::chrono::seconds hangGuard{20};

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::filesystem::path FakeDaemonProcess::program() { return PELK_FAKE_DAEMON_PATH; }

FakeDaemonProcess::FakeDaemonProcess(const std::map<std::string, std::string>& environment) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (!environment.contains(name)) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string path = program().string();
  std::vector<std::string> arguments = {path, "mpd", "run-daemon"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  const int error = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(output[1]);
  if (error != 0) {
    close(output[0]);
    pid_ = -1;
    throw std::runtime_error("could not start " + path + ": " + std::strerror(error));
  }
  stdoutFd_ = output[0];
  const std::optional<std::string> first = readLine();
  ready_ = first && first->starts_with("listening on ");
}

FakeDaemonProcess::~FakeDaemonProcess() {
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

std::optional<std::string> FakeDaemonProcess::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + hangGuard;
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!readMore(deadline)) return std::nullopt;
  }
}

bool FakeDaemonProcess::readMore(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (stdoutFd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{stdoutFd_, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    const ssize_t size = read(stdoutFd_, buffer, sizeof buffer);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) {
      close(stdoutFd_);
      stdoutFd_ = -1;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(size));
    return true;
  }
}

int FakeDaemonProcess::stop(int signal) {
  if (!exitStatus_) kill(pid_, signal);
  return wait();
}

int FakeDaemonProcess::wait() {
  if (exitStatus_) return *exitStatus_;
  // Its output ends when it does; a daemon still writing after the guard is killed.
  const auto deadline = std::chrono::steady_clock::now() + hangGuard;
  while (readMore(deadline)) {
  }
  if (stdoutFd_ >= 0) kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exitStatus_ = decodeStatus(status);
  return *exitStatus_;
}

}  // namespace pelk::fakes
