/*
 * Starts a program with g_spawn_async and learns of its end through a GLib child watch on the
 * default main context, which writes the wait status into a State that both this object and the
 * watch hold. exited and exitCode read that State. waitForExit and the destructor iterate the main
 * context until the watch has fired; the destructor first sends SIGKILL.
 */
#include "Tests/Support/WatchedProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

WatchedProcess::WatchedProcess(const std::vector<std::string>& argv) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves reaping to the child watch, which could not report a status
  // for a child GLib had already reaped.
  if (!g_spawn_async(nullptr, arguments.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                     &error)) {
    error_ = error->message;
    g_error_free(error);
    return;
  }
  state_ = std::make_shared<State>();
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid_,
      [](GPid pid, gint status, gpointer data) {
        State& state = **static_cast<std::shared_ptr<State>*>(data);
        state.exited = true;
        state.waitStatus = status;
        g_spawn_close_pid(pid);
      },
      new std::shared_ptr<State>(state_), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

WatchedProcess::~WatchedProcess() {
  if (exited()) return;
  kill(pid_, SIGKILL);
  iterateMainUntil([&] { return exited(); });
}

bool WatchedProcess::exited() const noexcept { return !state_ || state_->exited; }

int WatchedProcess::exitCode() const noexcept {
  if (!state_ || !state_->exited || !WIFEXITED(state_->waitStatus)) return -1;
  return WEXITSTATUS(state_->waitStatus);
}

bool WatchedProcess::waitForExit() const { return started() && iterateMainUntil([&] { return exited(); }); }

void WatchedProcess::signal(int signal) const {
  if (!exited()) kill(pid_, signal);
}

}  // namespace pelk::test
