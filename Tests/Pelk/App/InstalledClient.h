#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Tests/Support/BuildTreePath.h"

namespace pelk::test {

// The build's own install of the client (PELK_TEST_INSTALL, made with the build, see
// Tests/Pelk/App/CMakeLists.txt) as a desktop finds it, for as long as this lives: its share
// folder first in XDG_DATA_DIRS, so that GIO and xdg-utils take its desktop entry as the handler
// of "pelk-desktop:" addresses, and its bin folder first in PATH, where the entry's Exec line finds
// the program (GIO takes no entry whose program is not on PATH). The processes a test starts
// meanwhile inherit both.
//
// Thread-safety: the test thread, while no other thread reads the environment.
class InstalledClient {
 public:
  static constexpr const char* desktopId = "com.pelk.desktop.desktop";

  InstalledClient() : prefix_(buildTreePath(PELK_TEST_INSTALL)) {
    prepend("XDG_DATA_DIRS", (prefix_ / "share").string(), "/usr/local/share:/usr/share");
    prepend("PATH", (prefix_ / "bin").string(), "/usr/bin:/bin");
  }
  ~InstalledClient() {
    restore("XDG_DATA_DIRS", dataDirs_);
    restore("PATH", path_);
  }
  InstalledClient(const InstalledClient&) = delete;
  InstalledClient& operator=(const InstalledClient&) = delete;

  std::filesystem::path program() const { return prefix_ / "bin" / "pelk-desktop"; }

 private:
  void prepend(const char* name, const std::string& folder, const char* fallback) {
    const char* value = std::getenv(name);
    (std::string(name) == "PATH" ? path_ : dataDirs_) = value ? std::optional<std::string>(value) : std::nullopt;
    setenv(name, (folder + ":" + (value && *value ? value : fallback)).c_str(), 1);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  std::filesystem::path prefix_;
  std::optional<std::string> dataDirs_;
  std::optional<std::string> path_;
};

}  // namespace pelk::test
