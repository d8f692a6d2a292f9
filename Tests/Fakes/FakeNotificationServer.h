#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Fakes/ChildProcess.h"

namespace pelk::fakes {

// Runs pelk-fake-notifications for a test and reads back what it was sent. The constructor
// returns once the program owns org.freedesktop.Notifications on the bus (it queues for the name
// while another test's server holds it); the destructor stops it.
class FakeNotificationServer {
 public:
  struct Options {
    // The bus to serve on; the session bus of the environment when none.
    std::optional<std::string> busAddress;
    // Answer every Notify with this D-Bus error (name, message).
    std::optional<std::pair<std::string, std::string>> failWith;
    // Advertise the "body-markup" capability, as GNOME Shell and most servers do.
    bool bodyMarkup = false;
  };

  // Throws std::runtime_error when the program does not start or never owns the name.
  explicit FakeNotificationServer(Options options);
  FakeNotificationServer() : FakeNotificationServer(Options{}) {}
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Every Notify call received so far, oldest first: objects with "app_name", "replaces_id",
  // "app_icon", "summary", "body", "actions", "hints", "expire_timeout" and the "id" answered
  // (null when answered with an error).
  std::vector<nlohmann::json> calls() const;

 private:
  std::string directory_;
  std::string logPath_;
  std::optional<ChildProcess> process_;
};

}  // namespace pelk::fakes
