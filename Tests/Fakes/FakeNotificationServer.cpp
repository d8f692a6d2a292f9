/*
 * Runs the fake notification program as a child process with its log in a fresh temporary folder,
 * blocks until the child reports it owns the bus name, and parses that log on demand. Options
 * become command-line flags, and the destructor stops the child before removing the folder.
 */
#include "Tests/Fakes/FakeNotificationServer.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include "Tests/Support/BuildTreePath.h"

namespace pelk::fakes {

FakeNotificationServer::FakeNotificationServer(Options options) {
  gchar* made = g_dir_make_tmp("pelk-notifications-XXXXXX", nullptr);
  if (!made) throw std::runtime_error("could not make a folder for the notification log");
  directory_ = made;
  g_free(made);
  logPath_ = directory_ + "/notifications.jsonl";

  std::vector<std::string> argv{pelk::test::buildTreePath(PELK_FAKE_NOTIFICATIONS_PATH).string(), "--log", logPath_};
  if (options.bodyMarkup) argv.push_back("--markup");
  if (options.failWith) {
    argv.insert(argv.end(), {"--fail", options.failWith->first, options.failWith->second});
  }
  std::map<std::string, std::string> environment;
  if (options.busAddress) environment["DBUS_SESSION_BUS_ADDRESS"] = *options.busAddress;
  process_.emplace(argv, environment);
  // The child prints "ready" only once it owns the name, so any other first line counts as a
  // failed start.
  if (process_->readLine() != "ready") {
    process_.reset();
    throw std::runtime_error("pelk-fake-notifications did not take org.freedesktop.Notifications");
  }
}

FakeNotificationServer::~FakeNotificationServer() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::vector<nlohmann::json> FakeNotificationServer::calls() const {
  std::vector<nlohmann::json> calls;
  std::ifstream log(logPath_);
  for (std::string line; std::getline(log, line);) {
    // Blank lines are skipped; every other line is one JSON object the child wrote for a single
    // Notify call.
    if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
  }
  return calls;
}

}  // namespace pelk::fakes
