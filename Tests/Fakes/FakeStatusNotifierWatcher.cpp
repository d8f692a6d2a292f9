#include "Tests/Fakes/FakeStatusNotifierWatcher.h"

#include <signal.h>

#include <fstream>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::fakes {

// Shared with the child watch, which may fire after the helper is gone.
struct FakeStatusNotifierWatcher::Process {
  GPid pid = 0;
  bool exited = false;
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(std::filesystem::path recordFile)
    : recordFile_(std::move(recordFile)) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  if (!running()) return;
  kill(process_->pid, SIGKILL);
  test::iterateMainUntil([&] { return process_->exited; });
}

bool FakeStatusNotifierWatcher::running() const { return process_ && !process_->exited; }

bool FakeStatusNotifierWatcher::start() {
  if (running()) return true;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const std::string record = recordFile_.string();
  std::vector<char*> argv = {const_cast<char*>(PELK_FAKE_STATUSNOTIFIER_WATCHER_PATH), const_cast<char*>(record.c_str()),
                             nullptr};
  auto process = std::make_shared<Process>();
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &process->pid,
                     nullptr)) {
    g_object_unref(bus);
    return false;
  }
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, process->pid,
      [](GPid pid, gint, gpointer data) {
        (*static_cast<std::shared_ptr<Process>*>(data))->exited = true;
        g_spawn_close_pid(pid);
      },
      new std::shared_ptr<Process>(process), [](gpointer data) { delete static_cast<std::shared_ptr<Process>*>(data); });
  process_ = process;

  bool appeared = false;
  const guint watch = g_bus_watch_name_on_connection(
      bus, busName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
      &appeared, nullptr);
  test::iterateMainUntil([&] { return appeared || process->exited; });
  g_bus_unwatch_name(watch);
  g_object_unref(bus);
  return appeared && !process->exited;
}

bool FakeStatusNotifierWatcher::stop() {
  if (!running()) return true;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Watched before the signal is sent, so the release cannot slip by unseen.
  bool vanished = false;
  const guint watch = g_bus_watch_name_on_connection(
      bus, busName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = false; },
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, &vanished, nullptr);
  kill(process_->pid, SIGTERM);
  const bool ended = test::iterateMainUntil([&] { return process_->exited && vanished; });
  g_bus_unwatch_name(watch);
  g_object_unref(bus);
  return ended;
}

std::vector<std::string> FakeStatusNotifierWatcher::registrations() const {
  std::vector<std::string> lines;
  std::ifstream file(recordFile_);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace pelk::fakes
