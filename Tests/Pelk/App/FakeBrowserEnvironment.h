#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// Points the application's URL launching at the fake browser (PELK_FAKE_BROWSER), whose sign-in
// callbacks start the built client (PELK_DESKTOP_EXECUTABLE) as a second instance, for as long as
// it lives. What the browser does goes, one line per step, to logPath().
//
// Thread-safety: the test thread, while no other thread reads the environment: made before the
// application's services, whose keychain calls the secret store on other threads from its first
// change on (a variable added meanwhile can move the environment under a reader's feet).
class FakeBrowserEnvironment {
 public:
  explicit FakeBrowserEnvironment(const TemporaryHome& home) : logPath_(home.root() / "browser.log") {
    set("PELK_URL_LAUNCHER", pelk::test::buildTreePath(PELK_FAKE_BROWSER).string());
    set("PELK_CALLBACK_COMMAND", pelk::test::buildTreePath(PELK_DESKTOP_EXECUTABLE).string());
    set("PELK_FAKE_BROWSER_LOG", logPath_.string());
  }
  ~FakeBrowserEnvironment() {
    for (const char* name : names_) unsetenv(name);
  }
  FakeBrowserEnvironment(const FakeBrowserEnvironment&) = delete;
  FakeBrowserEnvironment& operator=(const FakeBrowserEnvironment&) = delete;

  const std::filesystem::path& logPath() const { return logPath_; }

 private:
  void set(const char* name, const std::string& value) {
    names_.push_back(name);
    setenv(name, value.c_str(), 1);
  }

  std::filesystem::path logPath_;
  std::vector<const char*> names_;
};

}  // namespace pelk::test
