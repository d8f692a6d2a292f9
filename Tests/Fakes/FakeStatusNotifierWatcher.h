#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelk::test {
class WatchedProcess;
}  // namespace pelk::test

namespace pelk::fakes {

// Runs pelk-fake-statusnotifier-watcher on the session bus for a test: start() launches it and
// waits until it owns org.kde.StatusNotifierWatcher; stop() ends it and waits until the name is
// gone; start() may be called again (a panel restarting). Each registration the program receives
// is a line "<service> <sender>" of the record file, kept across restarts.
//
// Waiting iterates the default main context on this thread (Tests/Support/MainLoopWait.h).
// Still running at destruction, the program is killed.
//
// Thread-safety: the test thread only.
class FakeStatusNotifierWatcher {
 public:
  static constexpr const char* busName = "org.kde.StatusNotifierWatcher";

  explicit FakeStatusNotifierWatcher(std::filesystem::path recordFile);
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  // False when the program could not start or ended before taking its name.
  bool start();
  // False when it did not end (or the name did not go) within the hang guard.
  bool stop();
  bool running() const;

  std::vector<std::string> registrations() const;

 private:
  const std::filesystem::path recordFile_;
  std::unique_ptr<test::WatchedProcess> process_;
};

}  // namespace pelk::fakes
