/*
 * Launches and stops the fake watcher program for a test. Each step is confirmed by watching the
 * program's bus name on the session bus while the default main context is iterated, and the
 * registrations it recorded are read back from the file.
 */
#include "Tests/Fakes/FakeStatusNotifierWatcher.h"

#include <signal.h>

#include <fstream>

#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/WatchedProcess.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk::fakes {

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(std::filesystem::path recordFile)
    : recordFile_(std::move(recordFile)) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() = default;

bool FakeStatusNotifierWatcher::running() const { return process_ && !process_->exited(); }

bool FakeStatusNotifierWatcher::start() {
  // Already running counts as started, and no second program is launched.
  if (running()) return true;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  process_ = std::make_unique<test::WatchedProcess>(
      std::vector<std::string>{pelk::test::buildTreePath(PELK_FAKE_STATUSNOTIFIER_WATCHER_PATH).string(), recordFile_.string()});
  if (!process_->started()) {
    // The reference from g_bus_get_sync is dropped on every return after it is taken.
    g_object_unref(bus);
    return false;
  }

  bool appeared = false;
  const guint watch = g_bus_watch_name_on_connection(
      bus, busName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
      &appeared, nullptr);
  // Waiting also stops when the program exits, so a failure to take the name does not hang the
  // test.
  test::iterateMainUntil([&] { return appeared || process_->exited(); });
  g_bus_unwatch_name(watch);
  g_object_unref(bus);
  return appeared && !process_->exited();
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
  process_->signal(SIGTERM);
  // Both conditions are needed: the exit alone may come before the bus reports the name released.
  const bool ended = test::iterateMainUntil([&] { return process_->exited() && vanished; });
  g_bus_unwatch_name(watch);
  g_object_unref(bus);
  return ended;
}

std::vector<std::string> FakeStatusNotifierWatcher::registrations() const {
  std::vector<std::string> lines;
  std::ifstream file(recordFile_);
  // A missing record file reads as no registrations, and blank lines are skipped.
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace pelk::fakes
