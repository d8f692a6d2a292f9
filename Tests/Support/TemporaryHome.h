#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelk::test {

// A throw-away home for one test: makes a fresh folder under the system's temporary folder and
// points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
// XDG_RUNTIME_DIR into it. HOME and the runtime folder (mode 0700) exist; the XDG folders are
// the standard places inside HOME and are left for the code under test to create. The old
// environment comes back and the folder is removed on destruction.
//
// Thread-safety: the environment is process-wide; construct and destroy on the test thread while
// no other thread reads the environment.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::filesystem::path& home() const noexcept { return home_; }
  std::filesystem::path configHome() const { return home_ / ".config"; }
  std::filesystem::path dataHome() const { return home_ / ".local/share"; }
  std::filesystem::path cacheHome() const { return home_ / ".cache"; }
  std::filesystem::path stateHome() const { return home_ / ".local/state"; }
  std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
  // Where the application keeps its settings in this home (for a core::SettingsStore of the test's own).
  std::filesystem::path settingsFile() const { return configHome() / "pelk-desktop" / "settings.json"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace pelk::test
