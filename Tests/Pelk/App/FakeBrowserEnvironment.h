#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// Points the application's URL launching at the fake browser (PELK_FAKE_BROWSER), whose sign-in
// callbacks start the built client (PELK_DESKTOP_EXECUTABLE) as a second instance, or go to
// another callback command (see Tests/Fakes/FakeBrowser.h: a launcher's, or GIO in the browser's
// own process), for as long as it lives. What the browser does goes, one line per step, to
// logPath().
//
// Thread-safety: the test thread, while no other thread reads the environment: made before the
// application's services, whose keychain calls the secret store on other threads from its first
// change on (a variable added meanwhile can move the environment under a reader's feet).
class FakeBrowserEnvironment {
 public:
  // The callback command that has the fake browser open the callback through GIO in its own
  // process (FakeBrowser::throughGIO, of the pelk-fake-browser program, which tests do not link).
  static constexpr const char* throughGIO = "@gio";

  explicit FakeBrowserEnvironment(const TemporaryHome& home, std::optional<std::string> callbackCommand = std::nullopt)
      : logPath_(home.root() / "browser.log") {
    set("PELK_URL_LAUNCHER", pelk::test::buildTreePath(PELK_FAKE_BROWSER).string());
    set("PELK_CALLBACK_COMMAND", callbackCommand.value_or(pelk::test::buildTreePath(PELK_DESKTOP_EXECUTABLE).string()));
    set("PELK_FAKE_BROWSER_LOG", logPath_.string());
  }
  ~FakeBrowserEnvironment() {
    for (const char* name : names_) unsetenv(name);
  }
  FakeBrowserEnvironment(const FakeBrowserEnvironment&) = delete;
  FakeBrowserEnvironment& operator=(const FakeBrowserEnvironment&) = delete;

  const std::filesystem::path& logPath() const { return logPath_; }

  // Runs the main loop (the running instance answers the second one over the bus meanwhile) until
  // the browser has ended, and returns its last log line, which says how: "callback exited 0" once
  // the second instance has handed its callback over and exited cleanly, its sanitizer's exit
  // checks included ("callback opened" through GIO). Nothing when the browser has not ended within
  // a minute.
  std::optional<std::string> waitForTheBrowsersEnd() const {
    // Each line the browser appends wakes the loop.
    GFile* file = g_file_new_for_path(logPath_.c_str());
    GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    const auto woken = +[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent) {};
    if (monitor) g_signal_connect(monitor, "changed", G_CALLBACK(woken), nullptr);
    std::optional<std::string> end;
    iterateMainUntil([&] { return (end = lastLineIfEnded()).has_value(); });
    if (monitor) g_object_unref(monitor);
    return end;
  }

 private:
  void set(const char* name, const std::string& value) {
    names_.push_back(name);
    setenv(name, value.c_str(), 1);
  }

  std::optional<std::string> lastLineIfEnded() const {
    std::ifstream log(logPath_);
    std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    // A line still being written is not read.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    text.pop_back();
    const auto previousEnd = text.rfind('\n');
    const std::string last = previousEnd == std::string::npos ? text : text.substr(previousEnd + 1);
    for (const char* ending : {"callback exited ", "callback opened", "refused ", "error ", "no callback"}) {
      if (last.rfind(ending, 0) == 0) return last;
    }
    return std::nullopt;
  }

  std::filesystem::path logPath_;
  std::vector<const char*> names_;
};

}  // namespace pelk::test
