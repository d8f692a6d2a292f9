#pragma once

#include <filesystem>

namespace pelk::core {

// The user's base folders, after the XDG Base Directory rules: each honours its variable when
// that holds an absolute path (relative values are ignored, as the rules require) and falls back
// to the standard place under home() otherwise.
//
// Everything is read from the environment at every call, never cached, so that tests can move
// HOME and the XDG variables to a throw-away folder (see Tests/Support/TemporaryHome.h).
// Thread-safety: safe from any thread as long as nobody changes the environment concurrently.
class Paths {
 public:
  // $HOME when set and not empty, else the password database's entry for this user.
  // Throws std::runtime_error when neither gives a folder.
  static std::filesystem::path home();

  static std::filesystem::path configHome();  // $XDG_CONFIG_HOME, else ~/.config
  static std::filesystem::path dataHome();    // $XDG_DATA_HOME, else ~/.local/share
  static std::filesystem::path cacheHome();   // $XDG_CACHE_HOME, else ~/.cache
  static std::filesystem::path stateHome();   // $XDG_STATE_HOME, else ~/.local/state

  // $XDG_RUNTIME_DIR; without one, cacheHome(), as GLib does.
  static std::filesystem::path runtimeDir();

  // The XDG download folder: XDG_DOWNLOAD_DIR from configHome()/user-dirs.dirs (a "$HOME/..."
  // or absolute value), else ~/Downloads. Read from the file at every call; GLib's
  // g_get_user_special_dir caches it for the life of the process.
  static std::filesystem::path downloads();
};

}  // namespace pelk::core
